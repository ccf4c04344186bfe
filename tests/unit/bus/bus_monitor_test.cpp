// What a bus analyser counts from a Modbus RTU bus's frames: requests
// paired with answers by unit and function code, exceptions by code, bad
// CRCs, requests nobody answered, the turnaround's figures, and the
// protocol's timing violations; with each frame's side known (a tap) or not.
#include <gtest/gtest.h>

#include <vector>

#include "bus/bus_monitor.h"
#include "frames/crc16.h"
#include "pc/uart8250.h"

namespace {

using bus::FrameKind;
using bus::Side;
using pc::Nanoseconds;
constexpr Nanoseconds kMs = pc::kMillisecond;
// One character at 9600 bps 8N1, about 1.04 ms, so the 3.5 characters of silence between frames
// are about 3.6 ms.
const Nanoseconds kChar = pc::char_time_ns(0x03, 12);

// A frame of these bytes with their CRC, from `starts` at the line's pace.
bus::RtuFrame frame(std::vector<std::uint8_t> bytes, Nanoseconds starts, bool good_crc = true)
{
    // The high byte of the result goes on the wire first. A bad CRC differs from the good one in
    // the lowest bit of the last byte, so the unit and function code still read as they were
    // meant.
    const std::uint16_t check = scopetest::CRC16(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    bytes.push_back(static_cast<std::uint8_t>(check >> 8));
    bytes.push_back(static_cast<std::uint8_t>((check & 0xFF) ^ (good_crc ? 0 : 1)));
    bus::RtuFrame f;
    f.starts = starts;
    // The size is taken after the CRC is added and before the bytes are moved away: a read request
    // of six bytes lasts eight characters.
    f.ends = starts + static_cast<Nanoseconds>(bytes.size()) * kChar;
    f.char_time = kChar;
    f.bytes = std::move(bytes);
    return f;
}

// A read of two registers from unit 1, its answer with four bytes of data, and a write of one
// register to unit 2. A write's answer has the same bytes as its request, while a read's answer
// has a form of its own.
const std::vector<std::uint8_t> kRead1 = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
const std::vector<std::uint8_t> kAnswer1 = {0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02};
const std::vector<std::uint8_t> kWrite2 = {0x02, 0x06, 0x00, 0x01, 0x00, 0x2A};

TEST(BusMonitor, RequestsAndAnswersOfAnUnknownSidePairedByUnitAndFunction)
{
    bus::BusMonitor m;
    Nanoseconds t = 0;
    // Each frame starts `after` the end of the one before, so for an answer that is the
    // turnaround, and t is left at the end of the latest frame.
    auto next = [&](const std::vector<std::uint8_t>& bytes, Nanoseconds after, bool good = true) {
        bus::RtuFrame f = frame(bytes, t + after, good);
        t = f.ends;
        return m.frame(Side::unknown, f);
    };
    EXPECT_EQ(next(kRead1, 0), FrameKind::request);
    EXPECT_EQ(next(kAnswer1, 5 * kMs), FrameKind::answer);
    EXPECT_EQ(next(kWrite2, 50 * kMs), FrameKind::request);
    EXPECT_EQ(next(kWrite2, 7 * kMs), FrameKind::answer) << "a write's answer repeats the request";
    EXPECT_EQ(next(kRead1, 50 * kMs), FrameKind::request);
    EXPECT_EQ(next(kRead1, 300 * kMs), FrameKind::request) << "the same read again: the first was not answered";
    // An exception carries the request's function code with the top bit set, 0x83 for 0x03, then
    // the exception's code, here 2.
    EXPECT_EQ(next({0x01, 0x83, 0x02}, 3 * kMs), FrameKind::exception);
    EXPECT_EQ(next(kRead1, 50 * kMs), FrameKind::request);
    EXPECT_EQ(next(kAnswer1, 4 * kMs, false), FrameKind::bad_crc);
    EXPECT_EQ(next({0x00, 0x06, 0x00, 0x01, 0x00, 0x00}, 50 * kMs), FrameKind::request)
        << "a broadcast, after the read whose answer was bad: that read is unanswered";
    EXPECT_EQ(next({0x07, 0x03, 0x00, 0x00, 0x00, 0x01}, 50 * kMs), FrameKind::request);
    // The wait is counted from the end of the request, and the request becomes unanswered exactly
    // at the timeout, not a nanosecond sooner.
    m.idle(t + bus::kAnswerTimeout - 1);
    EXPECT_EQ(m.counts().units.at(7).unanswered, 0u);
    m.idle(t + bus::kAnswerTimeout);
    EXPECT_EQ(m.counts().units.at(7).unanswered, 1u) << "nobody answered within the time a master waits";
    EXPECT_EQ(next(kAnswer1, 5 * kMs), FrameKind::request)
        << "no request waits: an answer nobody asked for reads as one";
    // Ends the watch with a request still waiting, which is then counted as unanswered; without
    // this call unit 1 would have two, not three.
    m.end();

    const bus::BusCounts& c = m.counts();
    EXPECT_EQ(c.frames, 12u);
    EXPECT_EQ(c.crc_errors, 1u);
    const bus::UnitCounts& one = c.units.at(1);
    EXPECT_EQ(one.requests, 5u);
    // The exception counts as an answer too, and its 3 ms are the least turnaround below. The
    // answer with the bad CRC does not count.
    EXPECT_EQ(one.answers, 2u);
    EXPECT_EQ(one.exceptions, (std::map<std::uint8_t, std::uint64_t>{{2, 1}}));
    EXPECT_EQ(one.crc_errors, 1u);
    EXPECT_EQ(one.unanswered, 3u) << "the read asked again, the one answered badly, the last";
    ASSERT_TRUE(one.turnaround());
    EXPECT_EQ(one.turnaround()->least, 3 * kMs);
    EXPECT_EQ(one.turnaround()->most, 5 * kMs);
    EXPECT_EQ(c.units.at(2).answers, 1u);
    EXPECT_EQ(c.units.at(0).requests, 1u);
    EXPECT_EQ(c.units.at(0).unanswered, 0u) << "a broadcast waits for no answer";
}

TEST(BusMonitor, OnATapEachSideIsWhatItIs)
{
    bus::BusMonitor m;
    bus::RtuFrame request = frame(kRead1, 0);
    // With the side unknown these bytes would read as the same request sent again; here the side
    // decides.
    bus::RtuFrame answer = frame(kRead1, request.ends + 2 * kMs); // the slave echoes: still its answer
    EXPECT_EQ(m.frame(Side::master, request), FrameKind::request);
    EXPECT_EQ(m.frame(Side::slave, answer), FrameKind::answer);
    EXPECT_EQ(m.frame(Side::slave, frame(kAnswer1, answer.ends + 50 * kMs)), FrameKind::other)
        << "an answer nobody asked for";
    EXPECT_EQ(m.counts().units.at(1).requests, 1u);
}

TEST(BusMonitor, TimingViolationsAreCounted)
{
    bus::BusMonitor m;
    bus::RtuFrame first = frame(kRead1, 0);
    first.long_pauses = 2;
    m.frame(Side::master, first);
    // The monitor finds this short gap itself, from the end of one frame to the start of the next.
    // The split frame below starts long after the answer, so it is counted for its flag alone,
    // which makes two.
    m.frame(Side::slave, frame(kAnswer1, first.ends + 2 * kChar)); // sooner than 3.5 characters after it
    bus::RtuFrame split = frame(kRead1, 100 * kMs);
    split.after_short_gap = true;
    m.frame(Side::master, split);
    EXPECT_EQ(m.counts().long_pauses, 2u);
    EXPECT_EQ(m.counts().short_gaps, 2u);
}

TEST(BusMonitor, TheTurnaroundsFigures)
{
    bus::UnitCounts u;
    // Added from the longest to the shortest, so the figures cannot rest on the order of arrival,
    // while last() gives the 1 ms added last. The median of the hundred is the 50th in order, a
    // sample itself and not the mean of the 50th and 51st.
    for (int i = 100; i >= 1; --i) u.turnarounds.add(i * kMs);
    ASSERT_TRUE(u.turnaround());
    EXPECT_EQ(u.turnaround()->least, 1 * kMs);
    EXPECT_EQ(u.turnaround()->median, 50 * kMs);
    EXPECT_EQ(u.turnaround()->p99, 99 * kMs);
    EXPECT_EQ(u.turnaround()->most, 100 * kMs);
    EXPECT_EQ(u.turnarounds.last(), 1 * kMs);
    EXPECT_FALSE(bus::UnitCounts{}.turnaround()) << "no answer, no figures";
}

// A watch of a night: past the samples kept exactly, the median and the
// 99th percentile stay within 1/128 of the true figures (the least and the
// most exact) for turnarounds from nanoseconds to seconds.
TEST(BusMonitor, TheTurnaroundsFiguresOfALongWatchStayClose)
{
    struct Case {
        const char* what;
        Nanoseconds first, step; // turnarounds first, first + step, ... in a shuffled order
        std::uint64_t count;
    };
    for (const Case& k : {Case{"a fast slave", 40, 1, 20'000}, Case{"a slave at 9600", 3 * kMs, 700, 100'000},
                          Case{"a slow one", 900 * kMs, 9'000, 50'000}}) {
        bus::TurnaroundSamples t;
        for (std::uint64_t i = 0; i < k.count; ++i) {
            // As i runs through the count, n takes each value below it once. The true figures are
            // thus known without sorting, and both the least and the most are among the samples.
            const auto n = static_cast<Nanoseconds>(i * 7919 % k.count); // 7919 is prime to every count
            t.add(k.first + n * k.step);
        }
        const auto figures = t.figures();
        ASSERT_TRUE(figures) << k.what;
        const auto true_at = [&](double fraction) {
            // The rank is rounded up, then counted from 0. For the fast slave the median is sample
            // 9999, 40 + 9999 = 10039 ns, and the figure may be off by about 79 ns.
            const auto rank = static_cast<Nanoseconds>(fraction * static_cast<double>(k.count) + 0.999999) - 1;
            return k.first + rank * k.step;
        };
        EXPECT_EQ(figures->least, k.first) << k.what;
        EXPECT_EQ(figures->most, k.first + static_cast<Nanoseconds>(k.count - 1) * k.step) << k.what;
        EXPECT_NEAR(figures->median, true_at(0.5), true_at(0.5) / 128.0 + 1) << k.what;
        EXPECT_NEAR(figures->p99, true_at(0.99), true_at(0.99) / 128.0 + 1) << k.what;
        EXPECT_EQ(t.count(), k.count);
    }
}

} // namespace
