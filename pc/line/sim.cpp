#include "pc/line/sim.h"

namespace pc::line {

std::uint8_t WireLine::take()
{
    std::uint8_t byte = m_bytes.front().first;
    m_bytes.pop_front();
    return byte;
}

bool WireLine::send(std::uint8_t byte, Nanoseconds now)
{
    m_bytes.emplace_back(byte, now);
    return true;
}

} // namespace pc::line
