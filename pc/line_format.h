#pragma once
// A serial line's settings as the UART gives them to its line: speed, data
// bits, parity and stop bits, and the time one character takes.
#include <cstdint>

#include "pc/clock.h"

namespace pc {

enum class Parity { None, Odd, Even, Mark, Space };

struct LineFormat {
    std::uint32_t speed_bps = 0; // 0: divisor 0, no usable speed; lines keep theirs
    int data_bits = 8;
    Parity parity = Parity::None;
    int stop_half_bits = 2; // 2: one stop bit, 3: one and a half, 4: two
    bool operator==(const LineFormat&) const = default;
};

} // namespace pc

namespace pc {

// A byte on its way between the UART and its line, with a time: for a byte
// sent, when it has left the UART's shift register; for a byte received,
// when it arrived.
struct TimedByte {
    std::uint8_t byte = 0;
    Nanoseconds at = 0;
    bool operator==(const TimedByte&) const = default;
};

// The stop bits a UART's or a tty's setting gives, in half bits: one, or
// with the setting for two, two (one and a half with five data bits).
constexpr int stop_half_bits_of(bool two_stop_bits, int data_bits)
{
    return !two_stop_bits ? 2 : data_bits == 5 ? 3 : 4;
}

} // namespace pc
