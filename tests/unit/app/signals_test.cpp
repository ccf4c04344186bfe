// A signal ends even a program that never waits: the watcher forces the
// way out a second after the signal, with the status the signal gives.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "app/process/signals.h"
#include "pc/ending.h"

namespace {

[[noreturn]] void spin_after(int signal_number)
{
    pc::Ending ending;
    app::SignalWatcher watcher(ending);
    ::kill(::getpid(), signal_number);
    std::atomic<unsigned long> turns{0};
    for (;;) turns.fetch_add(1, std::memory_order_relaxed); // never waits, never looks at the ending
}

TEST(SignalWatcherDeathTest, AProgramThatNeverWaitsIsEndedByForce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(spin_after(SIGTERM), ::testing::ExitedWithCode(128 + SIGTERM),
                "did not stop within 1 s of signal 15; ended by force");
}

// The program unwinds at once; what is left of the run (its reports) takes
// longer than the watcher's second, and ends with the signal's status.
[[noreturn]] void unwind_then_linger(int signal_number)
{
    pc::Ending ending;
    app::SignalWatcher watcher(ending);
    ::kill(::getpid(), signal_number);
    while (!ending.posted()) {
    }
    watcher.disarm();
    timespec left{1, 500'000'000}; // the watcher's kicks cut sleeps short
    while (::nanosleep(&left, &left) != 0) {
    }
    std::_Exit(ending.status());
}

TEST(SignalWatcherDeathTest, AProgramThatUnwoundIsNotForced)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(unwind_then_linger(SIGINT), ::testing::ExitedWithCode(128 + SIGINT), "^$");
}

} // namespace
