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
//
// One made for a tap's application side also learns what its far end sets:
// the master reads in packet mode (TIOCPKT) and the slave has EXTPROC set,
// so that each change a program on the far end makes to the slave's termios
// wakes the master with a packet of its own, and the slave's format is read
// again then. Linux lets a program on a pseudo-terminal set only the speed
// and the stop bits (it keeps 8 data bits and no parity), and it tells the
// master nothing of a break (tcsendbreak on a pseudo-terminal does nothing).
// EXTPROC takes the slave's canonical mode out of the kernel's hands, which
// a program on a tap's far end, a raw one, does not use.
#include <string>

#include "pc/line/fd_line.h"

namespace pc::line {

class PtyLine final : public FdLine {
public:
    // Throws SystemError. An empty link means no link: the caller announces
    // slave_path(). `learns_far_end`: it learns what its far end sets.
    explicit PtyLine(const std::string& link, bool learns_far_end = false);
    ~PtyLine() override;

    Reading receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into) override;
    std::optional<LineFormat> far_end_format() const override { return m_far_end; }

    const std::string& slave_path() const { return m_slave_path; }
    // Bytes sent wait unread at the slave: nobody reads the far end.
    std::string absent_far_end() const override;

private:
    Fd m_slave;
    std::string m_slave_path;
    std::string m_link;
    bool m_packets = false;              // the master reads in packet mode
    std::optional<LineFormat> m_far_end; // as the far end last set it
};

} // namespace pc::line
