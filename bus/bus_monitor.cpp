/*
 * Sorts finished frames by remembering the one request still without an answer. An intact frame
 * may settle that request or take its place as a new one, and idle() or end() gives up on it when
 * nothing more comes. Frames have to be passed in the order they went on the bus, because gaps and
 * turnarounds are differences from what came before.
 */
#include "bus/bus_monitor.h"

#include <algorithm>

#include "bus/rtu.h"

namespace bus {

namespace {

constexpr std::uint8_t kException = 0x80;
constexpr std::uint8_t kBroadcast = 0;

} // namespace

void BusMonitor::unanswered()
{
    if (m_waiting && m_waiting->unit != kBroadcast) ++m_counts.units[m_waiting->unit].unanswered;
    m_waiting.reset();
}

FrameKind BusMonitor::frame(Side side, const RtuFrame& f)
{
    ++m_counts.frames;
    m_counts.long_pauses += static_cast<std::uint64_t>(f.long_pauses);
    const bool short_gap = f.after_short_gap || (m_last_end && f.starts - *m_last_end < silent_interval(f.char_time));
    m_counts.short_gaps += short_gap;
    // Set before the early returns, so the gap after a damaged or overlong frame is measured too.
    m_last_end = f.ends;
    if (f.too_long()) {
        ++m_counts.too_long;
        return FrameKind::too_long;
    }
    if (!f.crc_ok()) {
        ++m_counts.crc_errors;
        if (!f.bytes.empty()) ++m_counts.units[f.bytes[0]].crc_errors;
        return FrameKind::bad_crc;
    }
    const std::uint8_t unit = f.bytes[0], function = f.bytes[1];
    const bool answers_waiting = m_waiting && m_waiting->unit == unit &&
                                 (m_waiting->function == function || m_waiting->function + kException == function);
    // 01 03 sent twice with the same bytes is a retry: the first counts as unanswered, the second
    // as a new request.
    const bool repeats_waiting = m_waiting && m_waiting->bytes == f.bytes && function != 5 && function != 6;
    const bool answer = side == Side::slave || (side == Side::unknown && answers_waiting && !repeats_waiting);
    if (answer) {
        // The waiting request is kept, so its own answer can still match.
        if (!answers_waiting) return FrameKind::other; // an answer nobody asked for
        UnitCounts& u = m_counts.units[unit];
        ++u.answers;
        u.turnarounds.add(f.starts - m_waiting->ended);
        m_waiting.reset();
        if (!(function & kException)) return FrameKind::answer;
        // Unit, function, code and two CRC bytes make 5; anything shorter has no code and is
        // counted under 0.
        ++u.exceptions[f.bytes.size() > 4 ? f.bytes[2] : 0];
        return FrameKind::exception;
    }
    unanswered(); // a request comes: the one before has had its chance
    ++m_counts.units[unit].requests;
    if (unit != kBroadcast) m_waiting = Waiting{unit, function, f.bytes, f.ends};
    return FrameKind::request;
}

pc::Nanoseconds BusMonitor::next_due() const
{
    return m_waiting ? m_waiting->ended + kAnswerTimeout : pc::kNever;
}

void BusMonitor::idle(pc::Nanoseconds now)
{
    if (m_waiting && now >= next_due()) unanswered();
}

void BusMonitor::end()
{
    unanswered();
}

} // namespace bus
