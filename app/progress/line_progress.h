#pragma once
// A burn-in's counts as another thread sees them while the run goes on:
// the run publishes each frame test as it ends (a few atomic stores, no
// lock, no system call), and the progress display reads them once a
// second. The first failed frame is told in words, with its loopback and
// its time, written once before its flag is raised and never changed
// after, so a reader that sees the flag reads the whole of it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "selftest/report_hook.h"

namespace app {

class LineProgress {
public:
    enum class State { running, ended, error };
    struct Failure {
        std::uint64_t loopback = 0; // from 1
        std::chrono::system_clock::time_point at;
        std::string what; // failure_text(), and the cause the line knows of it
    };
    struct Counts {
        std::uint64_t loopbacks = 0; // whose three frames were all judged
        std::uint64_t frames_failed = 0;
        State state = State::running;
    };

    // By the run's thread: a frame test has ended; `cause`, what the line
    // knows of a failed one's cause ("the line was gone during the test").
    void frame_done(const scopetest::FrameRecord& record, std::string_view cause = {});
    // By the run's owner, once the run has ended: with an error (the line
    // not tested, or lost) or not.
    void end(State state) { m_state.store(state, std::memory_order_release); }

    // By any thread.
    Counts counts() const;
    // What the first failed frame was, once one failed.
    const Failure* first_failure() const;

private:
    std::atomic<std::uint64_t> m_loopbacks{0};
    std::atomic<std::uint64_t> m_frames_failed{0};
    std::atomic<State> m_state{State::running};
    Failure m_first_failure;
    std::atomic<bool> m_failed{false}; // m_first_failure is written, for good
};

// "test 2 (random): first difference at byte 300, 1 byte differing, CRC
// not matched", "test 1 (ramp): 0 of 514 bytes came back, silence limit
// reached".
std::string failure_text(const scopetest::FrameRecord& record);

} // namespace app
