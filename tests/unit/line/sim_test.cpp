// The simulated far ends under the loopback test: the store-and-forward
// echo passes, and on a faulty wire the test fails exactly for the frames
// the faults damaged, over a table of seeds and rates. Driven directly for
// a million bytes, each far end keeps a record of bounded size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "pc/line/sim.h"
#include "selftest/looptest.h"
#include "serial/com.h"
#include "support/program_fixture.h"

namespace {

// The port open at 115200 bps on the given far end.
struct FastPort : testing_support::PortWorld {
    explicit FastPort(std::unique_ptr<pc::line::Line> line) : PortWorld(std::move(line), 1) {}
};

constexpr pc::Nanoseconds kCharTime = 86'806; // one character at 115200 bps
constexpr std::size_t kMillion = 1'000'000;

// Bytes as noise mode sends them: no two neighbours alike, no short period.
std::vector<std::uint8_t> noise(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    return bytes;
}

// Where the bytes that came back first differ from the bytes sent, or how
// many came back if each is the byte sent at its place.
std::size_t first_difference(const std::vector<pc::TimedByte>& back, const std::vector<std::uint8_t>& sent)
{
    std::size_t i = 0;
    while (i < back.size() && i < sent.size() && back[i].byte == sent[i]) ++i;
    return i;
}

struct Driven {
    std::vector<pc::TimedByte> back;    // what came back, with the times it arrived
    std::size_t back_while_sending = 0; // how much of it came back before the last byte was sent
    std::size_t most_held = 0;          // the most the far end held at once
    std::size_t held_at_end = 0;        // what it held once the last byte was sent
};

// A far end driven as the serial link drives it, without the link: byte i
// leaves the UART back to back at i character times, and at each character
// time the receiver takes at most one byte. Once the last byte is sent,
// everything still to come is taken.
template <class FarEnd> Driven drive(FarEnd& line, const std::vector<std::uint8_t>& sent)
{
    Driven d;
    d.back.reserve(sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        pc::TimedByte byte{sent[i], static_cast<pc::Nanoseconds>(i) * kCharTime};
        line.send(std::span(&byte, 1));
        d.most_held = std::max(d.most_held, line.held());
        line.receive(byte.at, 1, d.back);
    }
    d.back_while_sending = d.back.size();
    d.held_at_end = line.held();
    while (line.waits().next_arrival != pc::kNever)
        line.receive(pc::kNever, std::numeric_limits<std::size_t>::max(), d.back);
    return d;
}

TEST(EchoLine, StoreAndForwardFarEndPassesTheLoopback)
{
    FastPort port(std::make_unique<pc::line::EchoLine>());
    EXPECT_EQ(scopetest::looptest1(), 0);
    EXPECT_EQ(scopetest::looptest2(), 0);
    EXPECT_EQ(scopetest::looptest3(), 0);
}

struct BurstRow {
    const char* name;
    std::size_t count; // bytes sent back to back
    pc::Nanoseconds first_back, last_back;
};

class EchoBurst : public ::testing::TestWithParam<BurstRow> {};

// A burst comes back whole and in order, after 10 ms of quiet; one that
// reaches the cap comes back from the time of its last byte, without the
// quiet, and what follows is a burst of its own. The far end holds no more
// than a burst taking in and an answer going out.
TEST_P(EchoBurst, ComesBackAfterTheQuietOrAtTheCap)
{
    const BurstRow& row = GetParam();
    pc::line::EchoLine echo;
    std::vector<std::uint8_t> sent = noise(row.count);
    Driven d = drive(echo, sent);
    EXPECT_LE(d.most_held, 2 * pc::line::EchoLine::kMostBurst);
    ASSERT_EQ(d.back.size(), sent.size());
    EXPECT_EQ(first_difference(d.back, sent), sent.size());
    EXPECT_EQ(d.back.front().at, row.first_back);
    EXPECT_EQ(d.back.back().at, row.last_back);
}

constexpr pc::Nanoseconds kQuiet = pc::line::EchoLine::kGap;
INSTANTIATE_TEST_SUITE_P(Sim, EchoBurst,
                         ::testing::Values(BurstRow{"frame", 514, 513 * kCharTime + kQuiet, 513 * kCharTime + kQuiet},
                                           BurstRow{"cap", 4096, 4095 * kCharTime, 4095 * kCharTime},
                                           BurstRow{"cap_and_one", 4097, 4095 * kCharTime, 4096 * kCharTime + kQuiet},
                                           BurstRow{"million", kMillion, 4095 * kCharTime,
                                                    (kMillion - 1) * kCharTime + kQuiet}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

struct FaultRow {
    const char* name;
    double flip;
    double drop;
    int stall_ms;
};

class FaultyWire : public ::testing::TestWithParam<FaultRow> {};

// The silence limit is 250 empty polls of about a millisecond each; a
// stall that holds bytes back for a time near it is left unjudged.
constexpr pc::Nanoseconds kSurelyBelow = 200 * pc::kMillisecond, kSurelyAbove = 320 * pc::kMillisecond;

TEST_P(FaultyWire, ReportsFailExactlyForTheDamagedFrames)
{
    const FaultRow& row = GetParam();
    int damaged = 0, reported = 0, judged = 0;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        pc::line::WireFaults faults{row.flip, row.drop, row.stall_ms * pc::kMillisecond, seed, 514};
        auto wire = std::make_unique<pc::line::WireLine>(faults);
        pc::line::WireLine* far = wire.get();
        FastPort port(std::move(wire));
        int result = scopetest::looptest1(); // one frame per world: no late bytes spill into a next test
        ASSERT_LE(far->totals().frames, 1u) << "one frame, and none on a faultless wire";
        std::vector<pc::line::FrameDamage> recent = far->recent_damage();
        pc::line::FrameDamage d = recent.empty() ? pc::line::FrameDamage{} : recent[0];
        EXPECT_EQ(far->totals().flipped, static_cast<std::uint64_t>(d.flipped));
        EXPECT_EQ(far->totals().dropped, static_cast<std::uint64_t>(d.dropped));
        if (d.held_after_send > kSurelyBelow && d.held_after_send < kSurelyAbove) continue;
        bool hurt = d.flipped > 0 || d.dropped > 0 || d.overflowed > 0 || d.held_after_send >= kSurelyAbove;
        ++judged;
        damaged += hurt;
        reported += result;
        EXPECT_EQ(result, hurt ? 1 : 0) << "seed " << seed << ": flipped " << d.flipped << ", dropped " << d.dropped
                                        << ", held " << d.held_after_send / pc::kMillisecond << " ms after the send";
    }
    std::printf("[ faults %s: %d frames judged, %d damaged, %d reported FAIL ]\n", row.name, judged, damaged, reported);
    EXPECT_EQ(damaged, reported);
    EXPECT_GE(judged, 8);
}

INSTANTIATE_TEST_SUITE_P(Sim, FaultyWire,
                         ::testing::Values(FaultRow{"flip_1e3", 0.001, 0, 0}, FaultRow{"flip_1e2", 0.01, 0, 0},
                                           FaultRow{"drop_1e3", 0, 0.001, 0},
                                           FaultRow{"flip_and_drop", 0.0005, 0.0005, 0},
                                           FaultRow{"stall_100ms", 0, 0, 100}, FaultRow{"stall_400ms", 0, 0, 400},
                                           FaultRow{"none", 0, 0, 0}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(FaultyWire, SameSeedSameFaults)
{
    pc::line::WireFaults faults{0.01, 0.01, 0, 42, 100};
    pc::line::WireLine a(faults), b(faults);
    std::vector<pc::TimedByte> back_a = drive(a, noise(10'000)).back, back_b = drive(b, noise(10'000)).back;
    EXPECT_EQ(a.totals(), b.totals());
    EXPECT_EQ(a.totals().frames, 100u);
    EXPECT_GT(a.totals().flipped, 0u);
    EXPECT_GT(a.totals().dropped, 0u);
    EXPECT_EQ(a.totals().dropped, 10'000 - back_a.size());
    EXPECT_EQ(a.recent_damage(), b.recent_damage());
    ASSERT_EQ(back_a.size(), back_b.size());
    for (std::size_t i = 0; i < back_a.size(); ++i) EXPECT_EQ(back_a[i].byte, back_b[i].byte) << "byte " << i;
}

// With a frame of one byte there is a frame per byte: the record stays the
// same size for a million of them, its totals count every fault, and its
// recent frames are the last bytes sent. The rate is high so that those
// last frames hold some damage to compare.
TEST(FaultyWire, AMillionFramesKeepCountsNotEvents)
{
    pc::line::WireLine wire(pc::line::WireFaults{0.25, 0, 0, 7, 1});
    std::vector<std::uint8_t> sent = noise(kMillion);
    std::vector<pc::TimedByte> back = drive(wire, sent).back;
    ASSERT_EQ(back.size(), sent.size()) << "a flip loses no byte";
    std::uint64_t differing = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) differing += back[i].byte != sent[i];
    EXPECT_EQ(wire.totals(), (pc::line::WireTotals{kMillion, differing, 0, 0}));
    EXPECT_NEAR(static_cast<double>(differing), 0.25 * kMillion, 0.01 * kMillion);
    std::vector<pc::line::FrameDamage> recent = wire.recent_damage();
    ASSERT_EQ(recent.size(), pc::line::WireLine::kRecentFrames);
    for (std::size_t k = 0; k < recent.size(); ++k) {
        std::size_t i = sent.size() - recent.size() + k;
        EXPECT_EQ(recent[k].flipped, back[i].byte != sent[i] ? 1 : 0) << "byte " << i;
    }
}

// A stall shorter than the buffer's time at the line's speed (100 ms is
// 1152 bytes at 115200 bps) delays every frame of a flood but loses nothing.
TEST(StalledWire, AShortStallUnderAFloodLosesNothing)
{
    pc::line::WireLine wire(pc::line::WireFaults{0, 0, 100 * pc::kMillisecond, 3, 514});
    std::vector<std::uint8_t> sent = noise(kMillion);
    Driven d = drive(wire, sent);
    EXPECT_LT(d.most_held, pc::line::WireLine::kMostHeld);
    EXPECT_EQ(wire.totals().overflowed, 0u);
    ASSERT_EQ(d.back.size(), sent.size());
    EXPECT_EQ(first_difference(d.back, sent), sent.size());
}

// A stall of 49 days holds back the first frame from its stall on, and all
// that follows waits behind it: the buffer fills and stays full, every byte
// after that is lost, and the buffer's bytes come back once the stall ends.
TEST(StalledWire, AnEndlessStallKeepsOneBufferfulAndLosesTheRest)
{
    constexpr pc::Nanoseconds kStall = 4'294'967'295 * pc::kMillisecond;
    constexpr std::size_t kMostHeld = pc::line::WireLine::kMostHeld;
    pc::line::WireLine wire(pc::line::WireFaults{0, 0, kStall, 3, 514});
    std::vector<std::uint8_t> sent = noise(kMillion);
    Driven d = drive(wire, sent);
    EXPECT_EQ(d.most_held, kMostHeld);
    EXPECT_EQ(d.held_at_end, kMostHeld);
    EXPECT_LT(d.back_while_sending, 514u) << "only the first frame's bytes before its stall";
    ASSERT_EQ(d.back.size(), d.back_while_sending + kMostHeld);
    EXPECT_EQ(first_difference(d.back, sent), d.back.size());
    EXPECT_GE(d.back[d.back_while_sending].at, kStall);
    EXPECT_EQ(wire.totals().overflowed, sent.size() - d.back.size());
    std::vector<pc::line::FrameDamage> recent = wire.recent_damage();
    recent.pop_back(); // the end of the flood cuts the last frame short
    for (const pc::line::FrameDamage& frame : recent) EXPECT_EQ(frame.overflowed, 514) << "a frame lost whole";
}

} // namespace
