#pragma once
// Bytes a line has taken in and the UART has not yet received, each with
// the time it came. A queue over one vector whose storage is reused, so a
// steady stream allocates nothing.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "pc/clock.h"

namespace pc::line {

class ReceiveBuffer {
public:
    void append(std::span<const std::uint8_t> bytes, Nanoseconds at)
    {
        for (std::uint8_t b : bytes) append(b, at);
    }
    void append(std::uint8_t byte, Nanoseconds at)
    {
        if (m_head > kCompactAt && 2 * m_head > m_bytes.size()) {
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
        m_bytes.emplace_back(byte, at);
    }
    bool empty() const { return m_head == m_bytes.size(); }
    std::size_t size() const { return m_bytes.size() - m_head; }
    Nanoseconds next_arrival() const { return empty() ? kNever : m_bytes[m_head].second; }
    std::uint8_t take()
    {
        std::uint8_t b = m_bytes[m_head++].first;
        if (empty()) {
            m_bytes.clear(); // keeps its capacity
            m_head = 0;
        }
        return b;
    }

private:
    static constexpr std::size_t kCompactAt = 4096;
    std::vector<std::pair<std::uint8_t, Nanoseconds>> m_bytes;
    std::size_t m_head = 0;
};

} // namespace pc::line
