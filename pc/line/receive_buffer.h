#pragma once
// Bytes a line has taken in and the UART has not yet received, each chunk
// stamped with the time it came.
#include <cstdint>
#include <deque>
#include <span>
#include <utility>

#include "pc/clock.h"

namespace pc::line {

class ReceiveBuffer {
public:
    void append(std::span<const std::uint8_t> bytes, Nanoseconds at)
    {
        for (std::uint8_t b : bytes) m_bytes.emplace_back(b, at);
    }
    void append(std::uint8_t byte, Nanoseconds at) { m_bytes.emplace_back(byte, at); }
    bool empty() const { return m_bytes.empty(); }
    std::size_t size() const { return m_bytes.size(); }
    Nanoseconds next_arrival() const { return m_bytes.empty() ? kNever : m_bytes.front().second; }
    std::uint8_t take()
    {
        std::uint8_t b = m_bytes.front().first;
        m_bytes.pop_front();
        return b;
    }

private:
    std::deque<std::pair<std::uint8_t, Nanoseconds>> m_bytes;
};

} // namespace pc::line
