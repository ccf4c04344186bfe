#pragma once
// Where a report of the loopback tests takes its figures from: each frame
// exchange test, while it runs and as it ends, hands what it sent and took
// back to the observer that the program's owner has set; the loopback screen tells it
// once its report is shown, before the closing wait for a key; and a run
// without an operator asks it after each loopback whether another follows
// (a burn-in). Without an observer, nothing is told and one loopback is run.
#include <array>
#include <cstdint>

#include "selftest/looptest.h"

namespace scopetest {

// What one test sent and took back.
struct FrameRecord {
    int test = 0; // 1, 2 or 3
    const char* pattern = "";
    int result = 0; // the test's result: 1 failed, 0 passed
    std::uint16_t sent = 0;
    std::uint16_t received = 0;                    // bytes taken back, at most the frame's 514
    int first_difference = -1;                     // the first of the 514 positions that differs; -1 for none
    std::uint16_t differences = 0;                 // how many of the 514 positions differ
    std::array<std::uint8_t, FRAME_SIZE> frame{};  // the bytes sent
    std::array<std::uint8_t, FRAME_SIZE> answer{}; // the bytes taken back, the first `received` of them
    // Bytes waiting before the frame went out, which its flush dropped: what
    // came beyond an earlier answer (or late, or unasked).
    std::uint16_t stale = 0;
    bool crc_matched = false;   // the CRC of the data taken back equals the CRC taken back
    bool silence_ended = false; // the silence limit ended the wait for the answer
    std::int64_t wall_time_ns = 0;
};

// How far a test has come while it waits (for room to send a byte, or for
// its answer): its frame, whole with its CRC; how many of its bytes went
// out; what came back so far.
struct TestUnderWay {
    int test = 0;
    const char* pattern = "";
    const std::uint8_t* frame = nullptr; // FRAME_SIZE bytes
    std::uint16_t sent = 0;
    const std::uint8_t* answer = nullptr; // `received` bytes
    std::uint16_t received = 0;
    std::uint16_t stale = 0; // as in FrameRecord
};

class LoopbackObserver {
public:
    virtual ~LoopbackObserver() = default;
    // Before each byte a test sends and at each step of its wait for the
    // answer. A run without an operator keeps its own time here: it may end
    // the run during the test (throwing, as a signal's ending unwinds it).
    virtual void test_under_way(const TestUnderWay&) {}
    virtual void test_done(const FrameRecord& record) = 0;
    // The loopback's report is on the screen.
    virtual void loopback_shown() {}
    // After a loopback: whether to run another.
    virtual bool another_loopback() { return false; }
};

// The observer to tell, or nullptr for none.
void set_loopback_observer(LoopbackObserver* observer);
// Called by the tests.
void report_under_way(const TestUnderWay& test);
void report_test(const FrameRecord& record);
// Called by the loopback screen.
void report_loopback_shown();
// Called by the run without an operator, after each loopback.
bool another_loopback();

} // namespace scopetest
