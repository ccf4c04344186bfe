#pragma once
// The UART's settings on a tty device, through the kernel's termios2: any
// speed in bits per second, whether or not it has a B-constant (14400 has
// none), and the settings read back after each change. The interface holds
// no termios type, so that callers may use the C library's termios.
#include <array>
#include <cstdint>
#include <optional>

#include "pc/line_format.h"

namespace pc::line {

// Applies speed, data bits, parity and stop bits, and reads the settings
// back: returns the format the device has now, which differs from the one
// asked in each field it refused or altered. A format without a usable
// speed (0) keeps the device's speed, and its speed field stays 0. nullopt
// when the device could not be asked at all.
std::optional<LineFormat> apply_format(int fd, const LineFormat& format);
// The format the device has now; nullopt when it could not be asked.
std::optional<LineFormat> read_format(int fd);

// How a tty treats its bytes (input, output and local modes, the control
// characters), apart from its speed and format.
struct TtyModes {
    std::uint32_t input = 0, output = 0, local = 0;
    std::array<std::uint8_t, 19> control{};
};

std::optional<TtyModes> read_modes(int fd);
// Puts the modes back and leaves the speed and format as they are now.
bool restore_modes(int fd, const TtyModes& modes);

} // namespace pc::line
