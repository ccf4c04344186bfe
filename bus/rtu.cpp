/*
 * Holds the timing and check rules for RTU frames; the verdict in words rests on the same
 * comparison as crc_matches().
 */
#include "bus/rtu.h"

#include <array>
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

// The two check bytes of a frame's data, in their order on the line: the
// high byte of the program's CRC16 first.
std::array<std::uint8_t, 2> check_bytes(std::span<const std::uint8_t> frame)
{
    // The frame must have at least two bytes, or the size less 2 wraps round; both callers make
    // sure of three first.
    const std::uint16_t check = scopetest::CRC16(frame.data(), static_cast<std::uint16_t>(frame.size() - 2));
    return {static_cast<std::uint8_t>(check >> 8), static_cast<std::uint8_t>(check & 0xFF)};
}

} // namespace

pc::Nanoseconds silent_interval(pc::Nanoseconds char_time)
{
    if (char_time < pc::char_time_ns(kLcr8N1, kDivisor19200)) return kFastSilentInterval;
    // Multiplying first keeps the half in integers: a 10-bit character at 9600 bps, about 1.04 ms,
    // gives about 3.65 ms.
    return char_time * 7 / 2;
}

bool crc_matches(std::span<const std::uint8_t> frame)
{
    const std::size_t n = frame.size();
    // The size is tested first, since the rest indexes back from the end.
    return n >= 3 && check_bytes(frame) == std::array{frame[n - 2], frame[n - 1]};
}

std::string crc_verdict(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 3) return "too short for a CRC";
    if (crc_matches(frame)) return "CRC ok";
    const auto expected = check_bytes(frame);
    return "CRC bad, expected " + hex_byte(expected[0]) + " " + hex_byte(expected[1]);
}

} // namespace bus
