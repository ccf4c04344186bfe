// Runs that share a thread: each keeps its own globals across its waits, a
// wait lets the others go on and ends as a thread's would (a descriptor
// ready, the deadline, an interrupt), and the waits below the machine
// (pc::wait_ready) go through the pool.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "app/rack/run_pool.h"
#include "pc/clock.h"
#include "pc/run_globals.h"

namespace {

thread_local int g_own = 0;
thread_local char g_name[16] = "fresh";
const pc::RunGlobal kept_own{"g_own", [] { return &g_own; }};
const pc::RunGlobal kept_name{"g_name", [] { return &g_name; }};

// A wait that ends at once: its deadline has passed.
void yield()
{
    pc::wait_ready(0, {});
}

TEST(RunPool, EachRunKeepsItsOwnGlobalsAcrossItsWaits)
{
    constexpr int kRuns = 5;
    std::vector<std::string> seen(kRuns);
    std::vector<app::RunPool::Body> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back([i, &seen] {
            seen[i] = std::string(g_name) + " " + std::to_string(g_own); // as a fresh thread has them
            g_own = i;
            g_name[0] = static_cast<char>('a' + i);
            g_name[1] = '\0';
            for (int turn = 0; turn < 20; ++turn) {
                yield(); // the others run and set theirs meanwhile
                if (g_own != i || g_name[0] != 'a' + i) seen[i] += " overwritten";
            }
        });
    }
    app::RunPool pool(std::move(runs), 1); // all on one thread
    ASSERT_TRUE(pool.started()) << pool.start_error();
    pool.join();
    for (int i = 0; i < kRuns; ++i) EXPECT_EQ(seen[i], "fresh 0") << "run " << i;
}

TEST(RunPool, AWaitOnADescriptorLetsTheOthersGoOnAndEndsWhenItIsReady)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::atomic<int> order{0};
    int reader_ready = 0, reader_saw = -1, writer_saw = -1;
    short revents = 0;
    std::vector<app::RunPool::Body> runs;
    runs.push_back([&] {
        pollfd p{ends[0], POLLIN, 0};
        reader_ready = pc::wait_ready(pc::kNever, std::span(&p, 1)); // no deadline: only the byte ends it
        revents = p.revents;
        reader_saw = order++;
    });
    runs.push_back([&] {
        yield();
        writer_saw = order++;
        char byte = 'x';
        ASSERT_EQ(::write(ends[1], &byte, 1), 1);
    });
    app::RunPool pool(std::move(runs), 1);
    pool.join();
    EXPECT_EQ(writer_saw, 0) << "the writer ran while the reader waited";
    EXPECT_EQ(reader_saw, 1);
    EXPECT_EQ(reader_ready, 1);
    EXPECT_TRUE(revents & POLLIN);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(RunPool, AWaitEndsAtItsDeadlineOrWhenInterrupted)
{
    int at_deadline = -1, interrupted = -1, error = 0;
    std::atomic<bool> waiting{false};
    std::vector<app::RunPool::Body> runs;
    runs.push_back([&] { at_deadline = pc::wait_ready(pc::monotonic_now() + pc::kMillisecond, {}); });
    runs.push_back([&] {
        waiting = true;
        interrupted = pc::wait_ready(pc::kNever, {}); // nothing but an interrupt ends it
        error = errno;
    });
    app::RunPool pool(std::move(runs), 1);
    while (!waiting) ::usleep(1000);
    pool.interrupt(1);
    pool.join();
    EXPECT_EQ(at_deadline, 0);
    EXPECT_EQ(interrupted, -1);
    EXPECT_EQ(error, EINTR);
}

TEST(RunPool, RunsAreSpreadOverTheThreadsAndAllEnd)
{
    constexpr int kRuns = 64;
    std::atomic<int> ended{0};
    std::vector<app::RunPool::Body> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back([&ended] {
            for (int turn = 0; turn < 10; ++turn) yield();
            ++ended;
        });
    }
    app::RunPool pool(std::move(runs), 4);
    EXPECT_EQ(pool.threads(), 4u);
    pool.join();
    EXPECT_EQ(ended, kRuns);
}

// Goes `bytes` deep into the stack, a KiB a frame, each written whole, and
// back. Its frames stay on the stack under AddressSanitizer too.
__attribute__((no_sanitize("address"))) int go_deep(std::size_t bytes)
{
    volatile char frame[1024];
    for (std::size_t i = 0; i < sizeof frame; ++i) frame[i] = static_cast<char>(i);
    int below = bytes > sizeof frame ? go_deep(bytes - sizeof frame) : 0;
    return below + frame[bytes % sizeof frame]; // after the call: no frame is reused
}

TEST(RunPoolDeathTest, ARunThatOverrunsItsStackEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The runs below the last have ended, their stacks mapped still: an
    // overrun with no guard would go on in theirs, unseen.
    auto overrun = [] {
        std::vector<app::RunPool::Body> runs(3, [] {});
        runs.back() = [] { go_deep(app::RunPool::stack_bytes() + (64u << 10)); };
        app::RunPool pool(std::move(runs), 1);
        pool.join();
    };
    EXPECT_DEATH(overrun(), "");
    // Half as deep (a frame takes a little more than its KiB) is a run like any other.
    std::vector<app::RunPool::Body> runs(1, [] { go_deep(app::RunPool::stack_bytes() / 2); });
    app::RunPool pool(std::move(runs), 1);
    pool.join();
}

} // namespace
