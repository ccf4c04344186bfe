// A thread's runs wait on their descriptors in one epoll set, and each wait
// ends as poll's would: a run is woken only by the events it waits for, two
// runs on one descriptor each by their own, and a descriptor epoll cannot
// watch is answered at once as poll answers it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "app/rack/descriptor_watch.h"

namespace {

// Bounds the waits that are expected to wake no one; a wait with an event already there need not
// last so long.
constexpr pc::Nanoseconds kSoon = 20 * pc::kMillisecond;

// The runs a wait of at most kSoon woke.
std::set<std::size_t> woken(app::DescriptorWatch& watch)
{
    std::set<std::size_t> runs;
    watch.wait(pc::monotonic_now() + kSoon, [&](std::size_t run) { runs.insert(run); });
    return runs;
}

struct DescriptorWatchOnASocketPair : ::testing::Test {
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0); }
    void TearDown() override
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    // TearDown closes the numbers it finds here, so a test that closes or replaces an end has to
    // store the new number, or -1 for none.
    int ends[2] = {-1, -1};
    app::DescriptorWatch watch;
};

TEST_F(DescriptorWatchOnASocketPair, TwoRunsOnOneDescriptorAreEachWokenByTheirOwnEvent)
{
    ASSERT_TRUE(watch.valid());
    // wait fills revents in these very entries, though it is handed just a deadline and a
    // callback, so they must stay alive until they are forgotten.
    pollfd reading{ends[0], POLLIN, 0}, writing{ends[0], POLLOUT, 0};
    // The 0 counts entries answered at once; here both runs are left to wait.
    EXPECT_EQ(watch.watch(1, std::span(&reading, 1)), 0);
    EXPECT_EQ(watch.watch(2, std::span(&writing, 1)), 0);
    EXPECT_EQ(woken(watch), (std::set<std::size_t>{2})) << "room to write, nothing to read";
    EXPECT_EQ(writing.revents, POLLOUT);
    EXPECT_EQ(reading.revents, 0);
    // A socket with room stays writable, so run 2 would end the next wait too if it were still
    // watched.
    watch.forget(2, std::span(&writing, 1));
    EXPECT_EQ(woken(watch), (std::set<std::size_t>{})) << "the reader waits on";
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    EXPECT_EQ(woken(watch), (std::set<std::size_t>{1})) << "the byte wakes the reader";
    EXPECT_EQ(reading.revents, POLLIN);
    watch.forget(1, std::span(&reading, 1));
    EXPECT_EQ(woken(watch), (std::set<std::size_t>{})) << "forgotten: the byte wakes no one";
}

TEST_F(DescriptorWatchOnASocketPair, AHangUpIsToldWhateverTheRunWaitedFor)
{
    pollfd reading{ends[0], POLLIN, 0};
    watch.watch(0, std::span(&reading, 1));
    ::close(ends[1]);
    ends[1] = -1;
    EXPECT_EQ(woken(watch), (std::set<std::size_t>{0}));
    // Tested as a bit because the closed far end also reads as end of file, which sets POLLIN.
    EXPECT_TRUE(reading.revents & POLLHUP);
}

TEST_F(DescriptorWatchOnASocketPair, ADescriptorClosedAndItsNumberGivenToAnotherFileIsWatchedAsTheNewFile)
{
    pollfd reading{ends[0], POLLIN, 0};
    watch.watch(0, std::span(&reading, 1));
    EXPECT_EQ(woken(watch), (std::set<std::size_t>{}));
    // Forgotten before the close, while the number still means the socket.
    watch.forget(0, std::span(&reading, 1));
    const int number = ends[0];
    ::close(ends[0]);
    int again[2];
    ASSERT_EQ(::pipe(again), 0);
    ASSERT_EQ(again[0], number) << "the lowest number free is the one closed";
    // Handed to the fixture, so that TearDown closes the pipe's reading end.
    ends[0] = again[0];
    reading = {again[0], POLLIN, 0};
    watch.watch(0, std::span(&reading, 1));
    ASSERT_EQ(::write(again[1], "x", 1), 1);
    EXPECT_EQ(woken(watch), (std::set<std::size_t>{0}));
    ::close(again[1]);
}

TEST(DescriptorWatch, WhatEpollCannotWatchIsAnsweredAtOnceAsPollAnswersIt)
{
    app::DescriptorWatch watch;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // A number just closed is known not to be open, as long as nothing opens a file before it is
    // used.
    int closed = ::dup(0);
    ::close(closed);
    pollfd descriptors[3] = {{::fileno(file), POLLIN | POLLOUT, 0}, {closed, POLLIN, 0}, {-1, POLLIN, 0}};
    // Two of the three are answered: the regular file, which epoll refuses to add, and the closed
    // number. The negative one is not counted.
    EXPECT_EQ(watch.watch(0, descriptors), 2);
    EXPECT_EQ(descriptors[0].revents, POLLIN | POLLOUT) << "a regular file is always ready";
    EXPECT_EQ(descriptors[1].revents, POLLNVAL) << "one not open is invalid";
    EXPECT_EQ(descriptors[2].revents, 0) << "a negative one is not looked at";
    std::fclose(file);
}

TEST(DescriptorWatch, TheDescriptorWatchedAlwaysIsToldApart)
{
    app::DescriptorWatch watch;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_TRUE(watch.watch_always(wake));
    bool anyone = false;
    // The counter starts at 0, so nothing is readable and the wait runs out after 1 ms with false.
    EXPECT_FALSE(watch.wait(pc::monotonic_now() + pc::kMillisecond, [&](std::size_t) { anyone = true; }));
    // An eventfd takes a write of 8 bytes and adds the value to its counter, which makes it
    // readable.
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    // True says that the descriptor watched always was ready; the callback, which is for runs, is
    // not called.
    EXPECT_TRUE(watch.wait(pc::monotonic_now() + kSoon, [&](std::size_t) { anyone = true; }));
    EXPECT_FALSE(anyone);
    ::close(wake);
}

} // namespace
