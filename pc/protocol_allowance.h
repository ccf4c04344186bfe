#pragma once
// Which of a line's own protocol bytes (RFC 2217's negotiation and answers)
// take their character times on the receive wire. They never cross a serial
// wire, so the first kBytes of them take none, and that allowance comes back
// at one byte every kRefillChars character times: a negotiation or an
// answer now and then delays no data. Beyond it they take their character
// times as data does, so a server that floods its own protocol is read no
// faster than a sixteenth over the line's speed.
#include <cstddef>

#include "pc/clock.h"

namespace pc {

class ProtocolAllowance {
public:
    static constexpr std::size_t kBytes = 256;
    static constexpr Nanoseconds kRefillChars = 16;

    // Of `count` protocol bytes read at `now`, how many take wire time.
    std::size_t charge(std::size_t count, Nanoseconds now, Nanoseconds char_time);

private:
    std::size_t m_left = kBytes;
    Nanoseconds m_counted_to = 0; // refills are counted up to here
};

} // namespace pc
