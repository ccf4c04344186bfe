#pragma once
// The one error type that the platform's constructors throw: a failed call,
// what it was made on, and the errno text. app/ turns it into one stderr line
// and exit status 2. Nothing in the program's own code ever sees it.
#include <stdexcept>
#include <string>

namespace pc {

class SystemError : public std::runtime_error {
public:
    // "CALL WHAT: strerror(errno)", e.g. "open /dev/ttyUSB0: No such file or directory";
    // "CALL: strerror(errno)" when `what` is empty, e.g. "eventfd: Too many open files".
    SystemError(const std::string& call, const std::string& what, int error_number);
    // A failure with a message of its own, e.g. "/tmp/x: not a terminal",
    // and the errno it came from, if any (EBUSY for "/dev/ttyUSB0: busy ...").
    explicit SystemError(const std::string& message, int error_number = 0);

    int error_number() const { return m_error_number; }

private:
    int m_error_number = 0;
};

} // namespace pc
