#include "bus/bus_watch.h"

#include <cstdio>

#include "bus/rtu.h"

namespace bus {

namespace {

constexpr std::size_t kBytesPerLine = 16;
constexpr int kPrefixWidth = 23; // the time and what it was taken as, then the bytes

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

BusWatch::BusWatch(pc::Nanoseconds origin, Side sent, Side received, Show show)
    : m_origin(origin), m_sent_side(sent), m_received_side(received), m_show(std::move(show)),
      m_sent([this](RtuFrame&& f) { ended(m_sent_side, std::move(f)); }),
      m_received([this](RtuFrame&& f) { ended(m_received_side, std::move(f)); })
{}

void BusWatch::record(Direction direction, std::uint8_t byte, pc::Nanoseconds at, pc::Nanoseconds char_time)
{
    (direction == Direction::Out ? m_sent : m_received).add(byte, at, char_time);
}

void BusWatch::settings(pc::Nanoseconds, const pc::LineFormat&)
{
    // A frame under way was at the speed before.
    m_sent.end();
    m_received.end();
}

void BusWatch::idle(pc::Nanoseconds, pc::Nanoseconds settled)
{
    m_sent.idle(settled);
    m_received.idle(settled);
    m_monitor.idle(settled);
}

pc::Nanoseconds BusWatch::next_due() const
{
    return std::min({m_sent.next_due(), m_received.next_due(), m_monitor.next_due()});
}

void BusWatch::finish()
{
    m_sent.end();
    m_received.end();
    m_monitor.end();
}

void BusWatch::ended(Side side, RtuFrame&& frame)
{
    const FrameKind kind = m_monitor.frame(side, frame);
    std::optional<pc::Nanoseconds> turnaround;
    if (kind == FrameKind::answer || kind == FrameKind::exception) {
        const auto& t = m_monitor.counts().units.at(frame.bytes[0]).turnarounds;
        turnaround = t.back();
    }
    m_show(frame_line(frame, kind, m_origin, turnaround));
}

std::string frame_line(const RtuFrame& frame, FrameKind kind, pc::Nanoseconds origin,
                       std::optional<pc::Nanoseconds> turnaround)
{
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%12.6f  %-9s", static_cast<double>(frame.starts - origin) / 1e9,
                  kind_word(kind));
    std::string text = std::string("\n") + prefix;
    for (std::size_t i = 0; i < frame.bytes.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", frame.bytes[i]);
        if (i > 0 && i % kBytesPerLine == 0) text += "\n" + std::string(kPrefixWidth, ' ');
        text += hex;
    }
    text += "  " + (frame.too_long() ? std::string("frame too long") : crc_verdict(frame.bytes));
    if (turnaround) text += ", " + milliseconds(*turnaround) + " after it";
    if (frame.after_short_gap) text += ", too soon after the frame before";
    if (frame.long_pauses) text += ", a pause of " + milliseconds(frame.longest_pause) + " inside";
    return text;
}

} // namespace bus
