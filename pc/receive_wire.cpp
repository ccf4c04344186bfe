#include "pc/receive_wire.h"

#include <algorithm>

namespace pc {

namespace {
constexpr Nanoseconds kLongAgo = -kNever / 2;
}

Nanoseconds ReceiveWire::next_slot(Nanoseconds earliest, Nanoseconds char_time) const
{
    return std::max(earliest, m_last + char_time);
}

void ReceiveWire::carry(std::uint8_t byte, Nanoseconds earliest, Nanoseconds char_time)
{
    Nanoseconds at = next_slot(earliest, char_time);
    m_bytes[(m_head + m_count) % kCapacity] = byte;
    ++m_count;
    // Back to back after the run before: one run more.
    if (!m_runs.empty()) {
        Run& run = m_runs.back();
        if (run.char_time == char_time && run.first + static_cast<Nanoseconds>(run.count) * char_time == at) {
            ++run.count;
            m_last = at;
            return;
        }
    }
    m_runs.push_back({at, char_time, 1});
    m_last = at;
}

void ReceiveWire::occupy(Nanoseconds earliest, Nanoseconds char_time)
{
    m_last = next_slot(earliest, char_time);
}

std::size_t ReceiveWire::room(Nanoseconds now, Nanoseconds char_time) const
{
    std::size_t booked = m_last > now ? static_cast<std::size_t>((m_last - now) / char_time) : 0;
    std::size_t used = std::max(m_count, booked);
    return used >= kCapacity ? 0 : kCapacity - used;
}

Nanoseconds ReceiveWire::room_at(std::size_t count, Nanoseconds char_time) const
{
    std::size_t most = kCapacity - count;
    // The bytes beyond `most` gone to the UART, and the time booked beyond `most` characters past.
    Nanoseconds held = m_count > most ? time_of(m_count - most - 1) : kLongAgo;
    Nanoseconds booked = m_last - static_cast<Nanoseconds>(most) * char_time;
    return std::max(held, booked);
}

Nanoseconds ReceiveWire::time_of(std::size_t index) const
{
    for (const Run& run : m_runs) {
        if (index < run.count) return run.first + static_cast<Nanoseconds>(index) * run.char_time;
        index -= run.count;
    }
    return kNever;
}

TimedByte ReceiveWire::take()
{
    Run& run = m_runs.front();
    TimedByte b{m_bytes[m_head], run.first};
    m_head = (m_head + 1) % kCapacity;
    --m_count;
    run.first += run.char_time;
    if (--run.count == 0) m_runs.pop_front();
    return b;
}

void ReceiveWire::hold_until(Nanoseconds earliest)
{
    if (m_runs.empty() || earliest <= m_runs.front().first) return;
    const Nanoseconds late = earliest - m_runs.front().first;
    for (Run& run : m_runs) run.first += late;
    m_last += late;
}

} // namespace pc
