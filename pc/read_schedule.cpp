#include "pc/read_schedule.h"

#include <algorithm>

namespace pc {

ReadSchedule::ReadSchedule(line::Arrival arrival, Nanoseconds start)
    : m_timed(arrival == line::Arrival::Timed), m_found_empty(start)
{}

Nanoseconds ReadSchedule::group_time(Nanoseconds char_time)
{
    return std::max(kGroupTime, static_cast<Nanoseconds>(kGroupChars) * char_time);
}

bool ReadSchedule::watch(const Moment& m, ArrivalWakes wakes) const
{
    return !m_timed && m.reads && (!m_streaming || wakes == ArrivalWakes::paired) && stream_room(m);
}

bool ReadSchedule::read_now(const Moment& m) const
{
    if (m_timed) return m.wire.room(m.now, m.char_time) > 0;
    if (!m.reads) return false;
    if (!m_input_seen) {
        // Watched all through the last wait, and nothing came.
        if (m_watched) return false;
        // Not watched (a stream): read at every pass, since the machine is
        // awake anyway; but not before a character can have come.
        if (m.now - m_last_read < kRereadChars * m.char_time) return false;
    }
    // What waits behind a wire without room follows its last byte back to
    // back, read now or later.
    return stream_room(m);
}

Nanoseconds ReadSchedule::next_read(const Moment& m, ArrivalWakes wakes) const
{
    const bool timed_arrivals = wakes != ArrivalWakes::none;
    if (m_timed) return timed_arrivals && m.wire.room(m.now, m.char_time) > 0 ? m.next_arrival : kNever;
    bool full = !stream_room(m);
    if (!m.reads || !(m_streaming || full)) return kNever;
    // A tap's stream is watched while the wire has room: by time, it is
    // read only once the wire has room again.
    if (wakes == ArrivalWakes::paired) return full ? m.wire.room_at(kStreamRoom, m.char_time) : kNever;
    // A stream's next read at its group's end, once the wire has room for
    // a stream's worth (for a wait that returns on an interrupt, its bytes
    // leave the wire when they are taken).
    Nanoseconds room_at = full ? m.wire.room_at(kStreamRoom, m.char_time) : m_group_ends;
    if (full && timed_arrivals && !m.wire.empty()) room_at = std::max(room_at, arrivals_due(m, wakes));
    return std::max(m_group_ends, room_at);
}

Nanoseconds ReadSchedule::arrivals_due(const Moment& m, ArrivalWakes wakes) const
{
    if (m.wire.empty() || wakes == ArrivalWakes::none) return kNever;
    // Two at a time: the first waits a character at the most.
    if (wakes == ArrivalWakes::paired) return m.wire.time_of(std::min<std::size_t>(1, m.wire.size() - 1));
    if (m_timed) return m.wire.next_time();
    // A group's time after the last group was taken, or at the pass of a
    // group's read since (or in the same pass) that brought bytes due by
    // then: that pass is one the machine makes anyway, and a stream read a
    // group at a time is shown as it is read, not a group later. (Not at a
    // read between groups: each would wake the wait for a pass that reads
    // again.) The first byte after a quiet spell at its own time.
    Nanoseconds group_due = m_delivered_at + group_time(m.char_time);
    if (m_group_brought >= m_delivered_at && m.wire.next_time() <= m_group_brought)
        group_due = std::min(group_due, m_group_brought);
    Nanoseconds grouped = std::max(m.wire.next_time(), group_due);
    // While the line still flows, more follows the last byte.
    return m_streaming ? grouped : std::min(grouped, m.wire.time_of(m.wire.size() - 1));
}

void ReadSchedule::read(Nanoseconds now, std::size_t count, bool drained, Nanoseconds char_time)
{
    m_input_seen = false;
    m_last_read = now;
    if (count > 0) m_found_empty.reset();
    if (drained) m_found_empty = now;
    // A stream begins with a read of a stream's worth (or one that leaves
    // more behind); at each group's end, what the group brought decides
    // whether it still flows.
    m_group_bytes += count;
    bool flowing = !drained || (m_streaming ? m_group_bytes : count) >= kStreamBytes;
    if (!m_streaming || now >= m_group_ends) {
        if (count > 0) m_group_brought = now;
        m_streaming = flowing;
        m_group_bytes = 0;
        m_group_ends = now + group_time(char_time);
    }
}

void ReadSchedule::waited(Nanoseconds now, bool watched, bool input)
{
    m_watched = watched;
    if (input) m_input_seen = true;
    else if (watched) m_found_empty = now; // watched all through the wait, and nothing came
}

} // namespace pc
