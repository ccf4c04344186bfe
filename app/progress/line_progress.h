#pragma once
// A burn-in's counts as another thread sees them while the run goes on:
// the run publishes each frame test as it ends (a few atomic stores, no
// lock, no system call), and the progress display reads them once a
// second. The first failed frame is told in words, written once before its
// flag is raised and never changed after, so a reader that sees the flag
// reads the whole text.

#include <atomic>
#include <cstdint>
#include <string>

#include "selftest/report_hook.h"

namespace app {

class LineProgress {
public:
    enum class State { running, ended, error };
    struct Counts {
        std::uint64_t loopbacks = 0; // whose three frames were all judged
        std::uint64_t frames_failed = 0;
        State state = State::running;
    };

    // By the run's thread: a frame test has ended.
    void frame_done(const scopetest::FrameRecord& record);
    // By the run's owner, once the run has ended: with an error (the line
    // not tested, or lost) or not.
    void end(State state) { m_state.store(state, std::memory_order_release); }

    // By any thread.
    Counts counts() const;
    // What the first failed frame was, once one failed.
    const std::string* first_failure() const;

private:
    std::atomic<std::uint64_t> m_loopbacks{0};
    std::atomic<std::uint64_t> m_frames_failed{0};
    std::atomic<State> m_state{State::running};
    std::string m_first_failure;
    std::atomic<bool> m_failed{false}; // m_first_failure is written, for good
};

// "loopback 3, test 2 (random): first difference at byte 300, 1 byte
// differing, CRC not matched", "loopback 1, test 1 (ramp): 0 of 514 bytes
// came back, silence limit reached"; `loopback` counts from 1.
std::string failure_text(std::uint64_t loopback, const scopetest::FrameRecord& record);

} // namespace app
