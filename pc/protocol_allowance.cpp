#include "pc/protocol_allowance.h"

#include <algorithm>

namespace pc {

std::size_t ProtocolAllowance::charge(std::size_t count, Nanoseconds now, Nanoseconds char_time)
{
    Nanoseconds step = kRefillChars * char_time;
    if (m_left < kBytes && now > m_counted_to) {
        auto refills = static_cast<std::size_t>((now - m_counted_to) / step);
        m_left = std::min(kBytes, m_left + refills);
        m_counted_to += static_cast<Nanoseconds>(refills) * step;
    }
    if (m_left == kBytes) m_counted_to = now; // full: nothing to count until some is taken
    std::size_t taken = std::min(count, m_left);
    m_left -= taken;
    return count - taken;
}

} // namespace pc
