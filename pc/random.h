#pragma once
// The one pseudo-random generator of a run: the C library's linear
// congruential generator as the DOS compiler had it. A 32-bit state starting
// at 1 becomes state * 22695477 + 1 on each call, which returns bits 16 to 30
// of the new state (0 to 32767). Never seeded.
#include <cstdint>

namespace pc {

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
