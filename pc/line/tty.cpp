#include "pc/line/tty.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/error.h"
#include "pc/line/refused_settings.h"
#include "pc/line/termios_format.h"

namespace pc::line {

namespace {

// The tty device behind a descriptor (TIOCGDEV sees through /dev/tty); 0 for none.
unsigned tty_device(int fd)
{
    unsigned device = 0;
    if (!::isatty(fd) || ::ioctl(fd, TIOCGDEV, &device) != 0) return 0;
    return device;
}

// The terminal the program is shown on: that of standard input, output or
// error, or the controlling terminal.
bool is_operators_terminal(int fd)
{
    unsigned device = tty_device(fd);
    if (device == 0) return false;
    for (int standard = 0; standard <= 2; ++standard) {
        if (tty_device(standard) == device) return true;
    }
    Fd controlling(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return controlling.valid() && tty_device(controlling.get()) == device;
}

} // namespace

bool is_pty_slave(const struct stat& st)
{
    // The kernel's numbers for the slaves of /dev/ptmx (UNIX98_PTY_SLAVE_MAJOR, 8 of them).
    constexpr unsigned kFirstPtySlaveMajor = 136, kPtySlaveMajors = 8;
    return S_ISCHR(st.st_mode) && major(st.st_rdev) >= kFirstPtySlaveMajor &&
           major(st.st_rdev) < kFirstPtySlaveMajor + kPtySlaveMajors;
}

namespace {

bool is_pseudo_terminal(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && is_pty_slave(st);
}

} // namespace

Fd open_locked_tty(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == EBUSY) throw SystemError(path + ": busy (another program holds it exclusively)", EBUSY);
        throw SystemError("open", path, errno);
    }
    if (!::isatty(fd.get())) throw SystemError(path + ": not a terminal");
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw SystemError(path + ": busy (locked by another program)", EBUSY);
        throw SystemError("flock", path, errno);
    }
    return fd;
}

TtyLine::TtyLine(const std::string& path, const ReadErrorTotals& read_totals)
    : FdLine(open_locked_tty(path)), m_path(path), m_pseudo_terminal(is_pseudo_terminal(fd()))
{
    if (is_operators_terminal(fd()))
        throw SystemError(path + ": the terminal this program is shown on cannot also be its line");
    m_own_modes = read_modes(fd());
    if (::ioctl(fd(), TIOCEXCL) != 0) throw SystemError("ioctl TIOCEXCL", path, errno);
    termios t{};
    bool raw = tcgetattr(fd(), &t) == 0;
    if (raw) {
        make_raw(t);
        raw = tcsetattr(fd(), TCSANOW, &t) == 0;
    }
    if (!raw) {
        int error = errno;
        ::ioctl(fd(), TIOCNXCL); // the lock would outlast this descriptor while a far end holds the tty
        throw SystemError("tcsetattr", path, error);
    }
    tcflush(fd(), TCIOFLUSH);
    // Counted from here: what came before the flush was dropped.
    m_errors = ErrorCounts([read_totals, descriptor = fd()] { return read_totals(descriptor); }, 0);
}

TtyLine::~TtyLine()
{
    // A device that has gone takes neither; nothing is left to put back then.
    if (m_own_modes) restore_modes(fd(), *m_own_modes);
    ::ioctl(fd(), TIOCNXCL);
}

Reading TtyLine::receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into)
{
    m_now = std::max(m_now, now);
    std::size_t before = into.size();
    Reading reading = FdLine::receive(now, most, into);
    if (into.size() > before) m_errors.received();
    if (m_errors.due() <= now) count_errors();
    return reading;
}

LineWaits TtyLine::waits() const
{
    LineWaits waits = FdLine::waits();
    waits.due = m_errors.due();
    return waits;
}

void TtyLine::run(Nanoseconds now)
{
    m_now = std::max(m_now, now);
    if (m_errors.due() <= now) count_errors();
}

std::optional<LineErrors> TtyLine::count_errors()
{
    return m_errors.read(m_now, m_format, m_notices);
}

void TtyLine::apply(const LineSettings& settings)
{
    count_errors();
    set_format(settings.format);
    if (settings.modem_lines) set_modem_lines(settings.dtr, settings.rts);
}

void TtyLine::set_format(const LineFormat& asked)
{
    std::optional<LineFormat> kept = apply_format(fd(), asked);
    if (!kept) return; // the device is gone: the next read finds it so
    const std::uint32_t speed_bps = m_format.speed_bps;
    m_format = *kept;
    if (m_format.speed_bps == 0) m_format.speed_bps = speed_bps; // none asked: the speed stays as it was
    std::string refused = refused_settings(asked, *kept);
    if (!refused.empty()) m_notices.push_back({LineNotice::Kind::Refused, refused});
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
