#pragma once
// A real serial device (or any tty path, such as one end of a socat pair)
// through termios. Opened non-blocking without becoming the controlling
// terminal, locked exclusively (flock, so a second program using flock is
// told the port is busy, and TIOCEXCL, so others cannot open it at all),
// set raw. Speed, data bits, parity and stop bits follow the UART's LCR and
// divisor, DTR and RTS its MCR; the settings are read back after each
// change, and a field the device refused or altered is told by a notice
// (without the path: the line's owner names it). The errors its driver
// counts on what it receives are counted from the open, each kind told
// once (pc/line/error_counts.h).
// Closing lifts the exclusive lock and puts the tty's own modes back (echo,
// line editing, output processing), and leaves the speed, the format and
// the modem lines as they are, as the DOS program leaves its port.
//
// The operator's own terminal is refused: the program's screen and keys
// are on it, so it cannot also be the line.
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/line/error_counts.h"
#include "pc/line/fd_line.h"
#include "pc/line/tty_format.h"

namespace pc::line {

class TtyLine final : public FdLine {
public:
    // The device's error totals, read from its descriptor.
    using ReadErrorTotals = std::function<std::optional<LineErrors>(int fd)>;

    // Throws SystemError: missing, not a terminal, busy, the operator's
    // terminal, or refused settings. `read_totals` reads the driver's error
    // counters (a test gives its own).
    explicit TtyLine(const std::string& path, const ReadErrorTotals& read_totals = read_icount);
    ~TtyLine() override;

    // A serial device's kernel takes bytes in at the line's speed; a
    // pseudo-terminal's far end hands them over at once.
    Arrival arrival() const override { return m_pseudo_terminal ? Arrival::AtOnce : Arrival::AtLineRate; }
    Reading receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into) override;
    // The descriptor's, and when the error counters are next due.
    LineWaits waits() const override;
    void run(Nanoseconds now) override;
    // Counts the errors so far first: they came under the settings before.
    void apply(const LineSettings& settings) override;
    std::vector<LineNotice> take_notices() override { return std::move(m_notices); }
    std::optional<LineErrors> count_errors() override;

private:
    void set_format(const LineFormat& asked);
    void set_modem_lines(bool dtr, bool rts);

    std::string m_path;
    bool m_pseudo_terminal = false;
    std::optional<TtyModes> m_own_modes;
    bool m_modem_lines_supported = true;
    LineFormat m_format;   // as the device kept it (a speed of 0: none known yet)
    Nanoseconds m_now = 0; // the latest time a call brought
    ErrorCounts m_errors;
    std::vector<LineNotice> m_notices;
};

// Opens a tty path read-write, non-blocking, and takes the exclusive lock;
// the errors name the path. Shared with the pseudo-terminal line, which
// locks its own slave the same way.
Fd open_locked_tty(const std::string& path);

// Whether a node is the slave of a pseudo-terminal (of /dev/ptmx).
bool is_pty_slave(const struct stat& st);

} // namespace pc::line
