#include "pc/line/sim.h"

#include <algorithm>

namespace pc::line {

std::size_t WireLine::send(std::span<const TimedByte> bytes)
{
    for (const TimedByte& b : bytes) carry(b.byte, b.at);
    return bytes.size();
}

void WireLine::carry(std::uint8_t byte, Nanoseconds sent)
{
    bool faulty = m_faults.flip > 0 || m_faults.drop > 0 || m_faults.stall > 0;
    if (!faulty || m_faults.frame == 0) {
        hold(byte, sent);
        return;
    }
    std::uint32_t index = static_cast<std::uint32_t>(m_sent++ % m_faults.frame);
    if (index == 0) {
        m_recent[m_totals.frames++ % kRecentFrames] = FrameDamage{};
        m_stall_at = m_faults.stall > 0 ? static_cast<std::uint32_t>(m_random() % m_faults.frame) : m_faults.frame;
    }
    FrameDamage& damage = m_recent[(m_totals.frames - 1) % kRecentFrames];
    if (index == m_stall_at) m_held_until = sent + m_faults.stall;
    Nanoseconds arrives = index >= m_stall_at ? std::max(sent, m_held_until) : sent;
    if (index + 1 == m_faults.frame) damage.held_after_send = std::max<Nanoseconds>(0, arrives - sent);
    if (m_faults.drop > 0 && chance() < m_faults.drop) {
        ++damage.dropped;
        ++m_totals.dropped;
        return;
    }
    if (m_faults.flip > 0 && chance() < m_faults.flip) {
        byte ^= static_cast<std::uint8_t>(1u << (m_random() % 8));
        ++damage.flipped;
        ++m_totals.flipped;
    }
    // The buffer is looked at after the faults are drawn, so that they
    // depend on the seed alone and not on how fast the UART takes bytes.
    if (!hold(byte, arrives)) ++damage.overflowed;
}

// Returns false when the buffer is full and the byte is lost.
bool WireLine::hold(std::uint8_t byte, Nanoseconds arrives)
{
    if (arrivals().size() >= kMostHeld) {
        ++m_totals.overflowed;
        return false;
    }
    arrivals().append(byte, arrives);
    return true;
}

std::vector<FrameDamage> WireLine::recent_damage() const
{
    std::uint64_t kept = std::min<std::uint64_t>(m_totals.frames, kRecentFrames);
    std::vector<FrameDamage> frames;
    for (std::uint64_t n = m_totals.frames - kept; n < m_totals.frames; ++n)
        frames.push_back(m_recent[n % kRecentFrames]);
    return frames;
}

Nanoseconds EchoLine::next_arrival() const
{
    if (!arrivals().empty()) return arrivals().next_arrival();
    return m_burst.empty() ? kNever : m_last_in + kGap;
}

void EchoLine::arrivals_by(Nanoseconds now)
{
    if (arrivals().empty() && !m_burst.empty() && now >= m_last_in + kGap) {
        arrivals().append(m_burst, m_last_in + kGap);
        m_burst.clear();
    }
}

std::size_t EchoLine::send(std::span<const TimedByte> bytes)
{
    for (const TimedByte& b : bytes) {
        m_burst.push_back(b.byte);
        m_last_in = b.at;
        if (m_burst.size() == kMostBurst) {
            arrivals().append(m_burst, b.at);
            m_burst.clear();
        }
    }
    return bytes.size();
}

} // namespace pc::line
