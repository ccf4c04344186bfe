#include "bus/rtu_view.h"

#include <cstdio>

#include "bus/rtu.h"

namespace bus {

namespace {

// The frame's line begins with its silence, this wide, then two blanks.
constexpr int kPrefixWidth = 21;

} // namespace

std::string RtuView::show(std::uint8_t byte, const std::optional<pc::PlacedByte>& placed, pc::Nanoseconds char_time)
{
    std::string text;
    // Silence since the frame's last byte began a new frame: from the end
    // of one byte to the start of the next.
    const bool silence = placed && m_last_at && placed->at - char_time - *m_last_at >= silent_interval(char_time);
    if (!m_frame.empty() && silence) text += end_frame();
    if (m_frame.empty()) text += begin_frame(placed, char_time);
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

std::string RtuView::end_frame()
{
    std::string text = "  " + crc_verdict(m_frame) + "\n";
    m_frame.clear();
    m_last_at.reset();
    m_frame_ends = pc::kNever;
    m_column = 0;
    return text;
}

std::string RtuView::idle(pc::Nanoseconds settled)
{
    if (m_frame.empty() || settled < m_frame_ends) return {};
    return end_frame();
}

pc::Nanoseconds RtuView::next_due() const
{
    return m_frame.empty() ? pc::kNever : m_frame_ends;
}

std::string RtuView::end()
{
    return m_frame.empty() ? std::string() : end_frame();
}

} // namespace bus
