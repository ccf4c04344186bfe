#include "pc/received_view.h"

#include <cstdio>

#include "pc/uart8250.h"

namespace pc {

namespace {

constexpr std::uint8_t kLcr8N1 = 0x03;
constexpr std::uint16_t kDivisor19200 = 6;
constexpr Nanoseconds kFastSilentInterval = 1750 * kMicrosecond;
// The frame's line begins with its silence, this wide, then two blanks.
constexpr int kPrefixWidth = 21;

std::string hex_byte(std::uint8_t byte)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// CRC-16/MODBUS, as a frame carries it: low-order byte first.
std::uint16_t modbus_crc(const std::vector<std::uint8_t>& data, std::size_t count)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

} // namespace

Nanoseconds ReceivedView::silent_interval(Nanoseconds char_time)
{
    if (char_time < char_time_ns(kLcr8N1, kDivisor19200)) return kFastSilentInterval;
    return char_time * 7 / 2;
}

std::string ReceivedView::show(std::uint8_t byte, const std::optional<PlacedByte>& placed, Nanoseconds char_time)
{
    if (m_view == RxView::Hex) return show_hex(byte);
    if (m_view == RxView::Rtu) return show_rtu(byte, placed, char_time);
    return std::string(1, static_cast<char>(byte));
}

std::string ReceivedView::show_hex(std::uint8_t byte)
{
    std::string text = hex_byte(byte);
    if (++m_column == kBytesPerLine) {
        m_column = 0;
        return text + "\n";
    }
    return text + " ";
}

std::string ReceivedView::show_rtu(std::uint8_t byte, const std::optional<PlacedByte>& placed, Nanoseconds char_time)
{
    std::string text;
    // Silence since the frame's last byte began a new frame: from the end
    // of one byte to the start of the next.
    const bool silence = placed && m_last_at && placed->at - char_time - *m_last_at >= silent_interval(char_time);
    if (!m_frame.empty() && silence) text += end_frame();
    if (m_frame.empty()) text += begin_frame(placed, char_time);
    else if (m_column == kBytesPerLine) {
        text += "\n" + std::string(kPrefixWidth + 2, ' ');
        m_column = 0;
    } else {
        text += " ";
    }
    text += hex_byte(byte);
    ++m_column;
    m_frame.push_back(byte);
    if (placed) {
        m_last_at = placed->at;
        m_frame_ends = placed->at + silent_interval(char_time) + char_time;
    }
    return text;
}

std::string ReceivedView::begin_frame(const std::optional<PlacedByte>& placed, Nanoseconds char_time)
{
    char prefix[64];
    if (!placed) {
        std::snprintf(prefix, sizeof prefix, "%*s  ", kPrefixWidth, "?");
    } else if (placed->received_before == PlacedByte::kNone && placed->sent_before == PlacedByte::kNone) {
        std::snprintf(prefix, sizeof prefix, "%*s  ", kPrefixWidth, "first on the line");
    } else {
        const bool after_sent = placed->sent_before > placed->received_before;
        const Nanoseconds before = after_sent ? placed->sent_before : placed->received_before;
        const double ms = static_cast<double>(placed->at - char_time - before) / static_cast<double>(kMillisecond);
        std::snprintf(prefix, sizeof prefix, "%9.3f ms after %s  ", ms, after_sent ? "TX" : "RX");
    }
    m_column = 0;
    return prefix;
}

std::string ReceivedView::end_frame()
{
    std::string text = "  ";
    const std::size_t n = m_frame.size();
    if (n < 3) {
        text += "too short for a CRC";
    } else {
        const std::uint16_t crc = modbus_crc(m_frame, n - 2);
        const std::uint8_t low = crc & 0xFF, high = crc >> 8;
        if (m_frame[n - 2] == low && m_frame[n - 1] == high) text += "CRC ok";
        else text += "CRC bad, expected " + hex_byte(low) + " " + hex_byte(high);
    }
    m_frame.clear();
    m_last_at.reset();
    m_frame_ends = kNever;
    m_column = 0;
    return text + "\n";
}

std::string ReceivedView::idle(Nanoseconds settled)
{
    if (m_frame.empty() || settled < m_frame_ends) return {};
    return end_frame();
}

Nanoseconds ReceivedView::next_due() const
{
    return m_frame.empty() ? kNever : m_frame_ends;
}

std::string ReceivedView::end()
{
    if (m_view == RxView::Rtu) return m_frame.empty() ? std::string() : end_frame();
    m_column = 0;
    return {};
}

} // namespace pc
