#pragma once
// The UART's settings in termios terms, for the lines that end in a tty.
#include <termios.h>

#include <optional>

#include "pc/line_format.h"

namespace pc::line {

// The B-constant of a speed termios knows; nullopt for any other speed.
std::optional<speed_t> speed_constant(std::uint32_t speed_bps);
// The speed of a B-constant; 0 for one that is no speed (B0) or unknown.
std::uint32_t speed_of(speed_t constant);

// Raw 8-bit transfer with no flow control, the receiver on, modem control
// lines left raised after close (HUPCL off), and reads that give what is
// there (VMIN 1, so that a read with nothing there is EAGAIN on the
// non-blocking descriptor, never 0, which means the device is gone).
void make_raw(termios& t);

// Applies speed, data bits, parity and stop bits, and reads the settings
// back: returns the format the device has now, which differs from the one
// asked in each field it refused. A format without a usable speed keeps the
// current speed. nullopt when the device could not be asked at all.
std::optional<LineFormat> apply_format(int fd, const LineFormat& format);

} // namespace pc::line
