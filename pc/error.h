#pragma once
// What the platform throws. SystemError: a failed call, what it was made
// on, and the errno text; app/ turns it into one stderr line and exit
// status 2, and nothing in the program's own code ever sees it.
// ProgrammingError: a fault of the code that uses the platform (a second
// stand-in PC, a platform call with none built, a scanf format the console
// does not provide), which no input can cause; app/ tells it and ends.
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

class ProgrammingError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

} // namespace pc
