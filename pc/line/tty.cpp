#include "pc/line/tty.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "pc/error.h"
#include "pc/line/termios_format.h"

namespace pc::line {

Fd open_locked_tty(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == EBUSY) throw SystemError(path + ": busy (another program holds it exclusively)");
        throw SystemError("open", path, errno);
    }
    if (!::isatty(fd.get())) throw SystemError(path + ": not a terminal");
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw SystemError(path + ": busy (locked by another program)");
        throw SystemError("flock", path, errno);
    }
    return fd;
}

TtyLine::TtyLine(const std::string& path) : FdLine(open_locked_tty(path)), m_path(path)
{
    if (::ioctl(fd(), TIOCEXCL) != 0) throw SystemError("ioctl TIOCEXCL", path, errno);
    termios t{};
    if (tcgetattr(fd(), &t) != 0) throw SystemError("tcgetattr", path, errno);
    make_raw(t);
    if (tcsetattr(fd(), TCSANOW, &t) != 0) throw SystemError("tcsetattr", path, errno);
    tcflush(fd(), TCIOFLUSH);
}

LineFormat TtyLine::set_format(const LineFormat& asked)
{
    // A device that refuses a setting keeps what it had; the caller hears
    // which. FIXME: nothing tells the operator yet.
    std::optional<LineFormat> kept = apply_format(fd(), asked);
    return kept ? *kept : asked;
}

void TtyLine::set_modem_lines(bool dtr, bool rts)
{
    if (!m_modem_lines_supported) return;
    int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int lower = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    bool ok =
        (raise == 0 || ::ioctl(fd(), TIOCMBIS, &raise) == 0) && (lower == 0 || ::ioctl(fd(), TIOCMBIC, &lower) == 0);
    // A pseudo-terminal has no modem lines: stop asking.
    if (!ok && (errno == ENOTTY || errno == EINVAL)) m_modem_lines_supported = false;
}

} // namespace pc::line
