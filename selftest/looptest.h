#pragma once
// The three frame exchange tests: a 514-byte frame (512 data bytes in the
// test's pattern, then their CRC-16) sent, taken back and compared. Each
// returns 1 for a failure, 0 for a pass, and advances the percentage on the
// runner's line, and leaves what it saw in frame_records.
#include <cstdint>

#include "pc/clock.h"

namespace scopetest {

// What one test sent and took back, for the report of a headless run.
struct FrameRecord {
    const char* pattern = "";
    std::uint16_t sent = 0;
    std::uint16_t received = 0;      // bytes taken back, at most the frame's 514
    int first_difference = -1;       // the first of the 514 positions that differs; -1 for none
    std::uint16_t differences = 0;   // how many of the 514 positions differ
    bool crc_matched = false;        // the CRC of the data taken back equals the CRC taken back
    bool silence_ended = false;      // the silence limit ended the wait for the answer
    pc::Nanoseconds wall_time = 0;
};

// Index 0 for test 1, and so on.
extern FrameRecord frame_records[3];

int looptest1(); // ramp 0 to 255 to 0, then 1
int looptest2(); // rand() % 255
int looptest3(); // 0x00 or 0xFF by rand() % 2

} // namespace scopetest
