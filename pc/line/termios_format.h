#pragma once
// The UART's settings in termios terms, for the lines that end in a tty.
#include <termios.h>

#include <optional>

#include "pc/uart8250.h"

namespace pc::line {

// The B-constant of a speed termios knows; nullopt for any other speed.
std::optional<speed_t> speed_constant(std::uint32_t speed_bps);

// Raw 8-bit transfer with no flow control, the receiver on and modem
// control lines left raised after close (HUPCL off).
void make_raw(termios& t);

// Applies speed, data bits, parity and stop bits and reads the settings
// back. False when the device refused them; the descriptor then keeps what
// it had. A format without a usable speed keeps the current speed.
bool apply_format(int fd, const LineFormat& format);

} // namespace pc::line
