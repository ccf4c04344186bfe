#include "pc/recent_traffic.h"

#include <algorithm>

namespace pc {

void RecentTraffic::received(std::uint8_t byte, Nanoseconds at)
{
    m_received.push_back({byte, at});
    if (m_received.size() > kKept) {
        m_received.pop_front();
        ++m_first;
    }
}

void RecentTraffic::sent(Nanoseconds at)
{
    m_sent.push_back(at);
    if (m_sent.size() > kKept) m_sent.pop_front();
}

std::optional<PlacedByte> RecentTraffic::place(std::uint8_t byte, std::size_t waiting, Nanoseconds char_time)
{
    const std::uint64_t end = m_first + m_received.size();
    const std::uint64_t from = std::max(m_placed, m_first);
    // The ring keeps what it holds and drops what comes while it is full, so
    // without a drop the byte taken is the newest but `waiting`.
    if (waiting < end - from) {
        std::uint64_t number = end - 1 - waiting;
        if (m_received[number - m_first].byte == byte) return placed(number - m_first, char_time);
    }
    for (std::uint64_t number = from; number < end; ++number) {
        if (m_received[number - m_first].byte == byte) return placed(number - m_first, char_time);
    }
    return std::nullopt;
}

std::optional<PlacedByte> RecentTraffic::placed(std::size_t index, Nanoseconds char_time)
{
    m_placed = m_first + index + 1;
    PlacedByte p;
    p.at = m_received[index].at;
    if (index > 0) p.received_before = m_received[index - 1].at;
    const Nanoseconds start = p.at - char_time;
    auto after = std::upper_bound(m_sent.begin(), m_sent.end(), start);
    if (after != m_sent.begin()) p.sent_before = *std::prev(after);
    return p;
}

} // namespace pc
