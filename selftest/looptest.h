#pragma once
// The three frame exchange tests: a 514-byte frame (512 data bytes in the
// test's pattern, then their CRC-16) sent, taken back and compared. Each
// returns 1 for a failure, 0 for a pass, and advances the percentage on the
// runner's line.

namespace scopetest {

int looptest1(); // ramp 0 to 255 to 0, then 1
int looptest2(); // rand() % 255
int looptest3(); // 0x00 or 0xFF by rand() % 2

} // namespace scopetest
