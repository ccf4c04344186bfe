/*
 * Turns bytes into shown lines: record() feeds the framer of each matching entry in m_heard, a
 * framer that completes a frame calls ended(), and that has the monitor classify the frame before
 * its line goes to m_show. Time moves only through idle(), which closes frames and then lets the
 * monitor give up on a request. finish() has to come last, to push out what is still under way.
 */
#include "bus/bus_watch.h"

#include <cstdio>

#include "bus/rtu.h"

namespace bus {

namespace {

constexpr std::size_t kBytesPerLine = 16;

const char* kind_word(FrameKind kind)
{
    switch (kind) {
    case FrameKind::request: return "request";
    case FrameKind::answer: return "answer";
    case FrameKind::exception: return "exception";
    case FrameKind::bad_crc: return "bad CRC";
    case FrameKind::too_long: return "too long";
    case FrameKind::other: return "unasked";
    }
    return "";
}

std::string milliseconds(pc::Nanoseconds t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(t) / 1e6);
    return text;
}

} // namespace

// m_settled holds one time per port. A port nobody hears stays at kNever and so never holds back
// the minimum taken in idle(); a heard one starts far in the past, so no request times out before
// both heard ports have reported.
BusWatch::BusWatch(pc::Nanoseconds origin, std::vector<Heard> heard, Show show)
    : m_origin(origin), m_heard(std::move(heard)), m_show(std::move(show)), m_settled{pc::kNever, pc::kNever}
{
    m_framers.reserve(m_heard.size());
    for (std::size_t i = 0; i < m_heard.size(); ++i) {
        // The callback holds `this` and an index into m_heard, so m_heard must keep its order and
        // size while the framers live.
        m_framers.emplace_back([this, i](RtuFrame&& f) { ended(m_heard[i], std::move(f)); });
        m_settled[static_cast<int>(m_heard[i].port)] = -pc::kNever / 2; // nothing settled until its link says so
    }
}

void BusWatch::record(pc::ComPort port, Direction direction, std::uint8_t byte, pc::Nanoseconds at,
                      pc::Nanoseconds char_time)
{
    for (std::size_t i = 0; i < m_heard.size(); ++i) {
        if (m_heard[i].port == port && m_heard[i].direction == direction) m_framers[i].add(byte, at, char_time);
    }
}

void BusWatch::settings(pc::ComPort port, pc::Nanoseconds, const pc::LineFormat&)
{
    // A frame under way on the line was at the speed before.
    for (std::size_t i = 0; i < m_heard.size(); ++i) {
        if (m_heard[i].port == port) m_framers[i].end();
    }
}

// The framers go first, so that an answer completed by this call reaches the monitor before its
// request can time out. With the ports settled to 5 s and 3 s the monitor is told 3 s, and a
// request that ended at 2.5 s goes on waiting.
void BusWatch::idle(pc::ComPort port, pc::Nanoseconds, pc::Nanoseconds settled)
{
    for (std::size_t i = 0; i < m_heard.size(); ++i) {
        if (m_heard[i].port == port) m_framers[i].idle(settled);
    }
    // An answer on its way on either line is no earlier than the earlier of their settled times.
    m_settled[static_cast<int>(port)] = settled;
    m_monitor.idle(std::min(m_settled[0], m_settled[1]));
}

pc::Nanoseconds BusWatch::next_due() const
{
    pc::Nanoseconds due = m_monitor.next_due();
    for (const RtuFramer& f : m_framers) due = std::min(due, f.next_due());
    return due;
}

void BusWatch::finish()
{
    // A frame ended here may be the answer to the waiting request, so the monitor is closed only
    // afterwards.
    for (RtuFramer& f : m_framers) f.end();
    m_monitor.end();
}

void BusWatch::ended(const Heard& heard, RtuFrame&& frame)
{
    // This must precede the lookup below: the monitor has just added this answer's turnaround,
    // which makes it the last one and ensures that the unit's entry exists.
    const FrameKind kind = m_monitor.frame(heard.side, frame);
    std::optional<pc::Nanoseconds> turnaround;
    if (kind == FrameKind::answer || kind == FrameKind::exception) {
        turnaround = m_monitor.counts().units.at(frame.bytes[0]).turnarounds.last();
    }
    m_show(frame_line(frame, kind, m_origin, turnaround, heard.from_to));
}

std::string frame_line(const RtuFrame& frame, FrameKind kind, pc::Nanoseconds origin,
                       std::optional<pc::Nanoseconds> turnaround, const std::string& from_to)
{
    // The time, which way it went, what it was taken as; then the bytes.
    char time[24], taken_as[16];
    // A start 12406512000 ns after the origin gives 12.406512, padded to 12 columns so the lines
    // align.
    std::snprintf(time, sizeof time, "%12.6f  ", static_cast<double>(frame.starts - origin) / 1e9);
    std::snprintf(taken_as, sizeof taken_as, "%-9s", kind_word(kind));
    const std::string prefix = time + (from_to.empty() ? "" : from_to + "  ") + taken_as;
    // The newline leads, so the text ends without one and the next frame's line supplies it.
    std::string text = "\n" + prefix;
    for (std::size_t i = 0; i < frame.bytes.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", frame.bytes[i]);
        // Breaks before the 17th byte, the 33rd and so on, indenting by the prefix's length to
        // keep the bytes in one column.
        if (i > 0 && i % kBytesPerLine == 0) text += "\n" + std::string(prefix.size(), ' ');
        text += hex;
    }
    text += "  " + (frame.too_long() ? std::string("frame too long") : crc_verdict(frame.bytes));
    if (turnaround) text += ", " + milliseconds(*turnaround) + " after it";
    if (frame.after_short_gap) text += ", too soon after the frame before";
    if (frame.long_pauses) text += ", a pause of " + milliseconds(frame.longest_pause) + " inside";
    return text;
}

} // namespace bus
