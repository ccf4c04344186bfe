#include "bus/rtu.h"

#include <cstdio>

#include "frames/crc16.h"
#include "pc/uart8250.h"

namespace bus {

namespace {

constexpr std::uint8_t kLcr8N1 = 0x03;
constexpr std::uint16_t kDivisor19200 = 6;
constexpr pc::Nanoseconds kFastSilentInterval = 1750 * pc::kMicrosecond;

std::string hex_byte(std::uint8_t byte)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

} // namespace

pc::Nanoseconds silent_interval(pc::Nanoseconds char_time)
{
    if (char_time < pc::char_time_ns(kLcr8N1, kDivisor19200)) return kFastSilentInterval;
    return char_time * 7 / 2;
}

std::string crc_verdict(std::span<const std::uint8_t> frame)
{
    const std::size_t n = frame.size();
    if (n < 3) return "too short for a CRC";
    // The check's high byte is the first on the line.
    const std::uint16_t check = scopetest::CRC16(frame.data(), static_cast<std::uint16_t>(n - 2));
    const std::uint8_t first = check >> 8, second = check & 0xFF;
    if (frame[n - 2] == first && frame[n - 1] == second) return "CRC ok";
    return "CRC bad, expected " + hex_byte(first) + " " + hex_byte(second);
}

} // namespace bus
