#pragma once
// Bytes a simulated far end has sent and the UART has not yet taken, each
// with the time it arrives. A queue over one vector whose storage is
// reused, so a steady stream allocates nothing: once the bytes taken are
// more than those left and at least kCompactAt, the rest move to the front,
// which keeps a stream sent a few bytes ahead of its taking in a vector of
// about 2 * kCompactAt, and moves each byte at most once on average.
#include <cstdint>
#include <span>
#include <vector>

#include "pc/line_format.h"

namespace pc::line {

class ReceiveBuffer {
public:
    void append(std::uint8_t byte, Nanoseconds at)
    {
        if (m_head > kCompactAt && 2 * m_head > m_bytes.size()) {
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
        m_bytes.push_back({byte, at});
    }
    void append(std::span<const std::uint8_t> bytes, Nanoseconds at)
    {
        for (std::uint8_t b : bytes) append(b, at);
    }
    bool empty() const { return m_head == m_bytes.size(); }
    std::size_t size() const { return m_bytes.size() - m_head; }
    Nanoseconds next_arrival() const { return empty() ? kNever : m_bytes[m_head].at; }
    // Moves at most `most` of the bytes that have arrived by `now` to `into`.
    void take(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into)
    {
        while (most > 0 && !empty() && m_bytes[m_head].at <= now) {
            into.push_back(m_bytes[m_head++]);
            --most;
        }
        if (empty()) {
            m_bytes.clear(); // keeps its capacity
            m_head = 0;
        }
    }

private:
    static constexpr std::size_t kCompactAt = 64;
    std::vector<TimedByte> m_bytes;
    std::size_t m_head = 0;
};

} // namespace pc::line
