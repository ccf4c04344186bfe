#pragma once
// A real serial device (or any tty path, such as one end of a socat pair)
// through termios. Opened non-blocking without becoming the controlling
// terminal, locked exclusively (flock, so a second program using flock is
// told the port is busy, and TIOCEXCL, so others cannot open it at all),
// set raw. Speed, data bits, parity and stop bits follow the UART's LCR and
// divisor, DTR and RTS its MCR; the settings are read back after each
// change, and set_format() answers with what the device kept. Closing
// leaves the speed and the modem lines as they are, as the DOS program
// leaves its port.
#include <string>

#include "pc/line/fd_line.h"

namespace pc::line {

class TtyLine final : public FdLine {
public:
    // Throws SystemError: missing, not a terminal, busy, or refused settings.
    explicit TtyLine(const std::string& path);

    LineFormat set_format(const LineFormat& asked) override;
    void set_modem_lines(bool dtr, bool rts) override;

private:
    std::string m_path;
    bool m_modem_lines_supported = true;
};

// Opens a tty path read-write, non-blocking, and takes the exclusive lock;
// the errors name the path. Shared with the pseudo-terminal line, which
// locks its own slave the same way.
Fd open_locked_tty(const std::string& path);

} // namespace pc::line
