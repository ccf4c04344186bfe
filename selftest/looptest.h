#pragma once
// The three frame exchange tests: a 514-byte frame (512 data bytes in the
// test's pattern, then their CRC-16) sent, taken back and compared. Each
// returns 1 for a failure, 0 for a pass, advances the percentage on the
// runner's line, and tells the report hook what it saw.
#include <cstdint>

namespace scopetest {

constexpr std::uint16_t FRAME_DATA = 512;
constexpr std::uint16_t FRAME_SIZE = 514;

int looptest1(); // ramp 0 to 255 to 0, then 1
int looptest2(); // rand() % 255
int looptest3(); // 0x00 or 0xFF by rand() % 2

} // namespace scopetest
