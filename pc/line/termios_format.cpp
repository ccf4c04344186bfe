#include "pc/line/termios_format.h"

#include <cerrno>

namespace pc::line {

std::optional<speed_t> speed_constant(std::uint32_t speed_bps)
{
    switch (speed_bps) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return std::nullopt;
    }
}

std::uint32_t speed_of(speed_t constant)
{
    for (std::uint32_t bps : {50u, 75u, 110u, 134u, 150u, 200u, 300u, 600u, 1200u, 1800u, 2400u, 4800u, 9600u, 19200u,
                              38400u, 57600u, 115200u, 230400u}) {
        if (speed_constant(bps) == constant) return bps;
    }
    return 0;
}

void make_raw(termios& t)
{
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

namespace {

LineFormat format_of(const termios& t)
{
    LineFormat f;
    f.speed_bps = speed_of(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: f.data_bits = 5; break;
    case CS6: f.data_bits = 6; break;
    case CS7: f.data_bits = 7; break;
    default: f.data_bits = 8; break;
    }
    if (!(t.c_cflag & PARENB)) f.parity = Parity::None;
    else if (t.c_cflag & CMSPAR) f.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    else f.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    if (!(t.c_cflag & CSTOPB)) f.stop_half_bits = 2;
    else f.stop_half_bits = f.data_bits == 5 ? 3 : 4;
    return f;
}

} // namespace

std::optional<LineFormat> apply_format(int fd, const LineFormat& format)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) return std::nullopt;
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
    std::optional<speed_t> speed = speed_constant(format.speed_bps);
    if (speed) {
        cfsetispeed(&t, *speed);
        cfsetospeed(&t, *speed);
    }
    int rc;
    do {
        rc = tcsetattr(fd, TCSANOW, &t);
    } while (rc != 0 && errno == EINTR);
    termios back{};
    if (tcgetattr(fd, &back) != 0) return std::nullopt;
    LineFormat kept = format_of(back);
    if (format.speed_bps == 0) kept.speed_bps = 0; // no speed asked: whatever the device has is kept
    return kept;
}

} // namespace pc::line
