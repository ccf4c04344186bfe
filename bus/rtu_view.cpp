#include "bus/rtu_view.h"

#include <cstdio>

#include "bus/rtu.h"
#include "bus/rtu_framer.h"

namespace bus {

namespace {

// The frame's line begins with its silence, this wide, then two blanks.
constexpr int kPrefixWidth = 21;

} // namespace

std::string RtuView::show(std::uint8_t byte, const std::optional<pc::PlacedByte>& placed, pc::Nanoseconds char_time)
{
    // A wait shown gives its line to what came.
    std::string text = m_shown_waiting ? "\r" + std::string(kPrefixWidth + 32, ' ') + "\r" : "";
    m_shown_waiting = 0;
    if (placed) m_last_received = placed->at;
    // Silence since the frame's last byte began a new frame: from the end
    // of one byte to the start of the next.
    const bool silence = placed && m_last_at && placed->at - char_time - *m_last_at >= silent_interval(char_time);
    if (!m_frame.empty() && silence) text += end_frame();
    if (m_frame.size() == RtuFrame::kMostBytes) text += cut_frame();
    else if (m_frame.empty()) text += begin_frame(placed, char_time);
    else if (m_column == kBytesPerLine) {
        text += "\n" + std::string(m_stamp_width + kPrefixWidth + 2, ' ');
        m_column = 0;
    } else {
        text += " ";
    }
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    text += hex;
    ++m_column;
    m_frame.push_back(byte);
    if (placed) {
        m_last_at = placed->at;
        m_frame_ends = placed->at + silent_interval(char_time) + char_time;
    }
    return text;
}

std::string RtuView::begin_frame(const std::optional<pc::PlacedByte>& placed, pc::Nanoseconds char_time)
{
    const std::string stamp = placed ? m_stamper.at(placed->at) : std::string();
    m_stamp_width = stamp.size();
    char prefix[64];
    if (!placed) {
        std::snprintf(prefix, sizeof prefix, "%*s  ", kPrefixWidth, "?");
    } else if (placed->received_before == pc::PlacedByte::kNone && placed->sent_before == pc::PlacedByte::kNone) {
        std::snprintf(prefix, sizeof prefix, "%*s  ", kPrefixWidth, "first on the line");
    } else {
        const bool after_sent = placed->sent_before > placed->received_before;
        const pc::Nanoseconds before = after_sent ? placed->sent_before : placed->received_before;
        const double ms = static_cast<double>(placed->at - char_time - before) / static_cast<double>(pc::kMillisecond);
        std::snprintf(prefix, sizeof prefix, "%9.3f ms after %s  ", ms, after_sent ? "TX" : "RX");
    }
    m_column = 0;
    return stamp + prefix;
}

// A frame that reached the protocol's longest ends there, and what follows
// without the silent interval goes on as a frame of its own.
std::string RtuView::cut_frame()
{
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "  frame too long, cut at %zu bytes\n%*s  ", RtuFrame::kMostBytes,
                  static_cast<int>(m_stamp_width) + kPrefixWidth, "continued");
    m_frame.clear();
    m_continued = true;
    m_column = 0;
    return prefix;
}

std::string RtuView::end_frame()
{
    std::string text = "  " + (m_continued ? std::string("the end of a frame too long") : crc_verdict(m_frame)) + "\n";
    m_frame.clear();
    m_continued = false;
    m_last_at.reset();
    m_frame_ends = pc::kNever;
    m_column = 0;
    return text;
}

namespace {

// Whether a request went out with nothing come since.
bool awaited(pc::Nanoseconds last_sent, pc::Nanoseconds last_received)
{
    return last_sent != pc::PlacedByte::kNone && last_sent > last_received;
}

} // namespace

std::string RtuView::idle(pc::Nanoseconds settled, pc::Nanoseconds last_sent)
{
    if (!m_frame.empty()) return settled < m_frame_ends ? std::string() : end_frame();
    if (!awaited(last_sent, m_last_received) || settled < next_due(last_sent)) return {};
    m_shown_waiting = (settled - last_sent) / kNoAnswerEvery * kNoAnswerEvery;
    char text[80];
    std::snprintf(text, sizeof text, "\r%*s  no answer yet, %.1f s after TX", kPrefixWidth, "",
                  static_cast<double>(m_shown_waiting) / 1e9);
    return text;
}

pc::Nanoseconds RtuView::next_due(pc::Nanoseconds last_sent) const
{
    if (!m_frame.empty()) return m_frame_ends;
    if (!awaited(last_sent, m_last_received)) return pc::kNever;
    return last_sent + std::max(kNoAnswerAfter, m_shown_waiting + kNoAnswerEvery);
}

std::string RtuView::end()
{
    if (!m_frame.empty()) return end_frame();
    if (!m_shown_waiting) return {};
    m_shown_waiting = 0;
    return "\n"; // the wait shown stays, and what follows comes below it
}

} // namespace bus
