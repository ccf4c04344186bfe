/*
 * Groups timed bytes into frames: add() closes the frame under way if the new byte cannot belong
 * to it, then opens another, while idle() and end() close one that no byte follows. All go through
 * finish(), which hands the frame to the callback.
 */
#include "bus/rtu_framer.h"

#include <algorithm>

#include "bus/rtu.h"

namespace bus {

bool RtuFrame::crc_ok() const
{
    return !too_long() && crc_matches(bytes);
}

void RtuFramer::add(std::uint8_t byte, pc::Nanoseconds at, pc::Nanoseconds char_time)
{
    const pc::Nanoseconds interval = silent_interval(char_time);
    bool short_gap = false, continued = false;
    if (m_under_way) {
        // From the last byte's end to this one's start: with 1 ms characters, ends at 10 and 13 ms
        // leave 2 ms.
        const pc::Nanoseconds pause = at - char_time - m_frame.ends;
        // Silence is tested before size, so a frame of exactly 256 bytes followed by silence is
        // not marked cut.
        if (pause >= interval) {
            finish();
        } else if (m_frame.bytes.size() == RtuFrame::kMostBytes) {
            m_frame.cut = continued = true;
            finish();
        } else if (2 * pause > 3 * char_time && m_frame.bytes.size() >= 4 && m_frame.crc_ok()) {
            // Longer than 1.5 characters after a whole frame: the next began too soon.
            finish();
            short_gap = true;
        } else {
            if (2 * pause > 3 * char_time) ++m_frame.long_pauses;
            m_frame.longest_pause = std::max(m_frame.longest_pause, pause);
        }
    }
    if (!m_under_way) {
        m_frame = RtuFrame{};
        m_frame.starts = at - char_time;
        m_frame.after_short_gap = short_gap;
        m_frame.continued = continued;
        m_under_way = true;
    }
    m_frame.bytes.push_back(byte);
    m_frame.ends = at;
    m_frame.char_time = char_time;
    m_char_time = char_time;
}

pc::Nanoseconds RtuFramer::next_due() const
{
    // The extra character time covers a byte that began just before the interval ran out.
    return m_under_way ? m_frame.ends + silent_interval(m_char_time) + m_char_time : pc::kNever;
}

void RtuFramer::idle(pc::Nanoseconds settled)
{
    if (m_under_way && settled >= next_due()) finish();
}

void RtuFramer::end()
{
    if (m_under_way) finish();
}

void RtuFramer::finish()
{
    m_under_way = false;
    m_ended(std::move(m_frame));
    m_frame = RtuFrame{};
}

} // namespace bus
