#include "pc/line/sim.h"

#include <algorithm>

namespace pc::line {

bool WireLine::send(std::uint8_t byte, Nanoseconds now)
{
    bool faulty = m_faults.flip > 0 || m_faults.drop > 0 || m_faults.stall > 0;
    if (!faulty) {
        m_received.append(byte, now);
        return true;
    }
    std::uint32_t index = static_cast<std::uint32_t>(m_sent++ % m_faults.frame);
    if (index == 0) {
        m_damage.emplace_back();
        m_stall_at = m_faults.stall > 0 ? static_cast<std::uint32_t>(m_random() % m_faults.frame) : m_faults.frame;
    }
    FrameDamage& damage = m_damage.back();
    if (index == m_stall_at) m_held_until = now + m_faults.stall;
    Nanoseconds arrives = index >= m_stall_at ? std::max(now, m_held_until) : now;
    if (index + 1 == m_faults.frame) damage.held_after_send = std::max<Nanoseconds>(0, arrives - now);
    if (m_faults.drop > 0 && chance() < m_faults.drop) {
        ++damage.dropped;
        return true;
    }
    if (m_faults.flip > 0 && chance() < m_faults.flip) {
        byte ^= static_cast<std::uint8_t>(1u << (m_random() % 8));
        ++damage.flipped;
    }
    m_received.append(byte, arrives);
    return true;
}

Nanoseconds EchoLine::next_arrival() const
{
    if (!m_answer.empty()) return m_answer.next_arrival();
    return m_burst.empty() ? kNever : m_last_in + kGap;
}

std::uint8_t EchoLine::take()
{
    if (m_answer.empty()) {
        m_answer.append(m_burst, m_last_in + kGap);
        m_burst.clear();
    }
    return m_answer.take();
}

bool EchoLine::send(std::uint8_t byte, Nanoseconds now)
{
    m_burst.push_back(byte);
    m_last_in = now;
    return true;
}

} // namespace pc::line
