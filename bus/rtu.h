#pragma once
// Modbus RTU on a serial line: a frame ends at the silent interval (3.5
// character times, 1.75 ms above 19200 bps), and its last two bytes check
// the rest with the CRC-16 (the program's own, frames/crc16.h).
#include <cstdint>
#include <span>
#include <string>

#include "pc/clock.h"

namespace bus {

// The silent interval at a character time.
pc::Nanoseconds silent_interval(pc::Nanoseconds char_time);

// Whether a frame's last two bytes check the bytes before them (three
// bytes at least: a unit, a function and something to check).
bool crc_matches(std::span<const std::uint8_t> frame);
// A frame's check, in words: "CRC ok", "CRC bad, expected 2A 32", or "too
// short for a CRC".
std::string crc_verdict(std::span<const std::uint8_t> frame);

} // namespace bus
