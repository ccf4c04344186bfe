#pragma once
// Time for the stand-in PC: a monotonic clock in integer nanoseconds, the
// time of day, and the one pseudo-random generator of the run.
#include <cstdint>
#include <limits>

namespace pc {

using Nanoseconds = std::int64_t;
constexpr Nanoseconds kNever = std::numeric_limits<Nanoseconds>::max();
constexpr Nanoseconds kMillisecond = 1'000'000;

// CLOCK_MONOTONIC now.
Nanoseconds monotonic_now();

// The DOS time-of-day record, fields in the order DOS lays them out.
struct time {
    std::uint8_t ti_min;
    std::uint8_t ti_hour;
    std::uint8_t ti_hund;
    std::uint8_t ti_sec;
};

// Local time of day, hundredths included.
void read_local_time(time* t);

// The C library's linear congruential generator as the DOS compiler had it:
// a 32-bit state starting at 1, state = state * 22695477 + 1 on each call,
// returning bits 16 to 30 of the new state (0 to 32767). Never seeded.
class Lcg {
public:
    int next()
    {
        m_state = m_state * 22695477u + 1u;
        return static_cast<int>((m_state >> 16) & 0x7FFFu);
    }

private:
    std::uint32_t m_state = 1;
};

} // namespace pc
