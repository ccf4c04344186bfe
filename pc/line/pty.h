#pragma once
// A pseudo-terminal that the program creates, so another program (socat,
// python-serial, a Modbus slave) can be the far end on its slave side.
//
// The program keeps the slave open itself, raw and locked: a far end that
// closes and comes back finds the line as it left it, the master never sees
// a hang-up (so the line goes quiet instead of failing), and a second
// instance opening the same slave is told it is busy. The path is announced
// through LINK, a symbolic link made to the slave, removed again when the
// line closes. Whatever is at LINK already is refused and left as it is,
// unless it is a link an earlier run left that is provably stale: one to a
// pseudo-terminal under /dev/pts that is gone, or is ours now (the number
// came back); that is replaced. One to a pseudo-terminal that is there is
// another program's, held with a lock or without, and is busy.
// A pseudo-terminal has no speed or modem lines: settings are accepted and
// ignored.
#include <string>

#include "pc/line/fd_line.h"

namespace pc::line {

class PtyLine final : public FdLine {
public:
    // Throws SystemError. An empty link means no link: the caller announces slave_path().
    explicit PtyLine(const std::string& link);
    ~PtyLine() override;

    const std::string& slave_path() const { return m_slave_path; }
    // Bytes sent wait unread at the slave: nobody reads the far end.
    std::string absent_far_end() const override;

private:
    Fd m_slave;
    std::string m_slave_path;
    std::string m_link;
};

} // namespace pc::line
