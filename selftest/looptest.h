#pragma once
// The three frame exchange tests: a 514-byte frame (512 data bytes in the
// test's pattern, then their CRC-16) sent, taken back and compared. Each
// returns 1 for a failure, 0 for a pass, advances the percentage on the
// runner's line, and tells the report hook what it saw.
#include <cstdint>

namespace scopetest {

constexpr std::uint16_t FRAME_DATA = 512;
constexpr std::uint16_t FRAME_SIZE = 514;
// The tests of a loopback, looptest1 to looptest3, run in that order.
constexpr int LOOPBACK_TESTS = 3;

// Each test's pattern by name, test 1 first: a report names the tests by
// them, also those a line that could not be opened never ran.
constexpr const char* PATTERN_NAMES[LOOPBACK_TESTS] = {"ramp", "random", "random 0x00/0xFF"};

int looptest1(); // ramp 0 to 255 to 0, then 1
int looptest2(); // rand() % 255
int looptest3(); // 0x00 or 0xFF by rand() % 2

} // namespace scopetest
