#include "pc/line/tty_format.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace pc::line {

namespace {

static_assert(sizeof(TtyModes::control) == sizeof(termios2::c_cc));

bool get(int fd, termios2& t)
{
    return ::ioctl(fd, TCGETS2, &t) == 0;
}

bool set(int fd, const termios2& t)
{
    int rc;
    do {
        rc = ::ioctl(fd, TCSETS2, &t);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// The B-constant of a speed, where termios has one (all of the program's
// nine but 14400 bps); 0 for none.
tcflag_t baud_constant(std::uint32_t bps)
{
    switch (bps) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return 0;
    }
}

LineFormat format_of(const termios2& t)
{
    LineFormat f;
    f.speed_bps = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
    case CS5: f.data_bits = 5; break;
    case CS6: f.data_bits = 6; break;
    case CS7: f.data_bits = 7; break;
    default: f.data_bits = 8; break;
    }
    if (!(t.c_cflag & PARENB)) f.parity = Parity::None;
    else if (t.c_cflag & CMSPAR) f.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    else f.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    f.stop_half_bits = stop_half_bits_of(t.c_cflag & CSTOPB, f.data_bits);
    return f;
}

} // namespace

std::optional<LineFormat> apply_format(int fd, const LineFormat& format)
{
    termios2 t{};
    if (!get(fd, t)) return std::nullopt;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (format.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (format.parity) {
    case Parity::None: break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (format.stop_half_bits > 2) t.c_cflag |= CSTOPB;
    if (format.speed_bps != 0) {
        // The same speed both ways (an input speed of 0 in CIBAUD means "as
        // the output"): by its B-constant where it has one, so that other
        // tools (stty) name it; in bits per second (BOTHER) otherwise.
        t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD);
        tcflag_t constant = baud_constant(format.speed_bps);
        t.c_cflag |= constant ? constant : BOTHER;
        t.c_ispeed = t.c_ospeed = format.speed_bps;
    }
    set(fd, t); // a refusal shows in what is read back
    termios2 back{};
    if (!get(fd, back)) return std::nullopt;
    LineFormat kept = format_of(back);
    if (format.speed_bps == 0) kept.speed_bps = 0; // no speed asked: whatever the device has is kept
    return kept;
}

std::optional<LineFormat> read_format(int fd)
{
    termios2 t{};
    if (!get(fd, t)) return std::nullopt;
    return format_of(t);
}

std::optional<TtyModes> read_modes(int fd)
{
    termios2 t{};
    if (!get(fd, t)) return std::nullopt;
    TtyModes modes{t.c_iflag, t.c_oflag, t.c_lflag, {}};
    std::memcpy(modes.control.data(), t.c_cc, sizeof t.c_cc);
    return modes;
}

bool restore_modes(int fd, const TtyModes& modes)
{
    termios2 t{};
    if (!get(fd, t)) return false;
    t.c_iflag = modes.input;
    t.c_oflag = modes.output;
    t.c_lflag = modes.local;
    std::memcpy(t.c_cc, modes.control.data(), sizeof t.c_cc);
    return set(fd, t);
}

} // namespace pc::line
