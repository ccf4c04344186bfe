// The frame exchange tests and their runner, against far ends that answer
// exactly, late, short, long, changed or not at all, and on a wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "app/results/answer_alignment.h"
#include "frames/crc16.h"
#include "pc/line/sim.h"
#include "platform/platform.h"
#include "program/screens.h"
#include "selftest/looptest.h"
#include "selftest/report_hook.h"
#include "serial/com.h"
#include "support/program_fixture.h"
#include "support/shaped_wire.h"

namespace {

using testing_support::crlf;
using testing_support::FrameAnswerer;
using testing_support::kMs;
using Answer = FrameAnswerer::Answer;
using Frame = std::vector<std::uint8_t>;

// What the tests hand to the report hook, while it lives.
struct Records : scopetest::LoopbackObserver {
    Records() { scopetest::set_loopback_observer(this); }
    ~Records() override { scopetest::set_loopback_observer(nullptr); }
    void test_done(const scopetest::FrameRecord& record) override { seen.push_back(record); }
    std::vector<scopetest::FrameRecord> seen;
};

// The port open at 115200 bps unless a test says otherwise.
struct LoopWorld : testing_support::PortWorld {
    explicit LoopWorld(std::unique_ptr<pc::line::Line> line, std::uint16_t divisor = 1)
        : PortWorld(std::move(line), divisor)
    {}
};

std::unique_ptr<FrameAnswerer> answering(FrameAnswerer::Rule rule, FrameAnswerer** out = nullptr)
{
    auto far = std::make_unique<FrameAnswerer>(std::move(rule));
    if (out) *out = far.get();
    return far;
}

Answer echo(int, const Frame& frame)
{
    return {frame, 0};
}

TEST(Looptest, PatternsAndCheckBytesOfTheThreeFrames)
{
    FrameAnswerer* far;
    LoopWorld loop(answering(echo, &far));
    EXPECT_EQ(scopetest::looptest1(), 0);
    EXPECT_EQ(scopetest::looptest2(), 0);
    EXPECT_EQ(scopetest::looptest3(), 0);
    std::vector<Frame> frames = far->frames();
    ASSERT_EQ(frames.size(), 3u);
    const Frame& ramp = frames[0];
    EXPECT_EQ(Frame(ramp.begin(), ramp.begin() + 10), (Frame{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(ramp[255], 0xFF);
    EXPECT_EQ(std::count(ramp.begin(), ramp.begin() + 512, 0xFF), 1) << "the peak stands once";
    EXPECT_EQ(ramp[256], 254);
    EXPECT_EQ(ramp[510], 0x00);
    EXPECT_EQ(ramp[511], 0x01);
    EXPECT_EQ(std::count(frames[1].begin(), frames[1].begin() + 512, 0xFF), 0) << "rand() % 255 never gives 0xFF";
    EXPECT_TRUE(std::all_of(frames[2].begin(), frames[2].begin() + 512, [](auto b) { return b == 0 || b == 0xFF; }));
    EXPECT_NE(frames[1], frames[2]);
    for (const Frame& f : frames) {
        std::uint16_t crc = scopetest::CRC16(f.data(), 512);
        EXPECT_EQ(f[512], crc >> 8) << "the CRC's low byte first";
        EXPECT_EQ(f[513], crc & 0xFF);
    }
}

struct ExchangeRow {
    const char* name;
    FrameAnswerer::Rule rule;
    int results[3];
};

class Exchange : public ::testing::TestWithParam<ExchangeRow> {};

TEST_P(Exchange, JudgesTheAnswer)
{
    LoopWorld loop(answering(GetParam().rule));
    int got[3] = {scopetest::looptest1(), scopetest::looptest2(), scopetest::looptest3()};
    for (int t = 0; t < 3; ++t) EXPECT_EQ(got[t], GetParam().results[t]) << "test " << t + 1;
}

Frame changed(Frame f, std::size_t at)
{
    f[at] ^= 0x5A;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Looptest, Exchange,
    ::testing::Values(
        ExchangeRow{"exact", echo, {0, 0, 0}},
        ExchangeRow{
            "one_byte_missing", [](int, const Frame& f) { return Answer{Frame(f.begin(), f.end() - 1)}; }, {1, 1, 1}},
        // A 515th byte is left unjudged; only on the last frame, since one left
        // behind by frames 1 or 2 may come after the next test's flush.
        ExchangeRow{"a_byte_too_many",
                    [](int n, const Frame& f) {
                        Frame g = f;
                        if (n == 3) g.push_back(0xAA);
                        return Answer{g};
                    },
                    {0, 0, 0}},
        ExchangeRow{"data_byte_changed", [](int, const Frame& f) { return Answer{changed(f, 300)}; }, {1, 1, 1}},
        ExchangeRow{"first_byte_changed", [](int, const Frame& f) { return Answer{changed(f, 0)}; }, {1, 1, 1}},
        ExchangeRow{"crc_byte_changed", [](int, const Frame& f) { return Answer{changed(f, 513)}; }, {1, 1, 1}},
        ExchangeRow{
            "stops_half_way", [](int, const Frame& f) { return Answer{Frame(f.begin(), f.begin() + 257)}; }, {1, 1, 1}},
        ExchangeRow{"silent", [](int, const Frame&) { return Answer{}; }, {1, 1, 1}},
        ExchangeRow{"gap_within_the_limit",
                    [](int, const Frame& f) {
                        return Answer{f, 200 * kMs};
                    },
                    {0, 0, 0}},
        // Frame 1's answer comes while test 2 waits, with frame 2's behind it,
        // which in turn comes during test 3's exchange.
        ExchangeRow{"late_answer_spoils_the_tests_after_it",
                    [](int n, const Frame& f) {
                        return Answer{f, n == 1 ? 400 * kMs : 0};
                    },
                    {1, 1, 1}},
        ExchangeRow{
            "only_test_3_broken", [](int n, const Frame& f) { return Answer{n == 3 ? changed(f, 7) : f}; }, {0, 0, 1}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// What test 1 (the ramp) records of each answer, for the report.
struct RecordRow {
    const char* name;
    FrameAnswerer::Rule rule;
    std::uint16_t received;
    int first_difference;
    std::uint16_t differences;
    bool crc_matched;
    bool silence_ended;
};

class Record : public ::testing::TestWithParam<RecordRow> {};

TEST_P(Record, SaysWhatTheTestSaw)
{
    LoopWorld loop(answering(GetParam().rule));
    Records records;
    int result = scopetest::looptest1();
    ASSERT_EQ(records.seen.size(), 1u);
    const scopetest::FrameRecord& r = records.seen[0];
    EXPECT_EQ(r.test, 1);
    EXPECT_EQ(r.result, result);
    EXPECT_STREQ(r.pattern, "ramp");
    EXPECT_EQ(r.sent, 514);
    EXPECT_EQ(r.received, GetParam().received);
    EXPECT_EQ(r.first_difference, GetParam().first_difference);
    EXPECT_EQ(r.differences, GetParam().differences);
    EXPECT_EQ(r.crc_matched, GetParam().crc_matched);
    EXPECT_EQ(r.silence_ended, GetParam().silence_ended);
    EXPECT_EQ(result, GetParam().differences > 0 || !GetParam().crc_matched || GetParam().silence_ended ? 1 : 0);
    // At 115200 bps the frame takes 44.6 ms on the wire, and silence 250 ms more.
    EXPECT_GE(r.wall_time_ns, 44 * kMs);
    EXPECT_LT(r.wall_time_ns, GetParam().silence_ended ? 2000 * kMs : 1000 * kMs);
}

INSTANTIATE_TEST_SUITE_P(
    Looptest, Record,
    ::testing::Values(RecordRow{"exact", echo, 514, -1, 0, true, false},
                      RecordRow{"data_byte_changed", [](int, const Frame& f) { return Answer{changed(f, 300)}; }, 514,
                                300, 1, false, false},
                      RecordRow{"crc_byte_changed", [](int, const Frame& f) { return Answer{changed(f, 513)}; }, 514,
                                513, 1, false, false},
                      // What never came reads as 0, so the ramp's zeros at 0 and 510 match it.
                      RecordRow{"stops_half_way",
                                [](int, const Frame& f) { return Answer{Frame(f.begin(), f.begin() + 257)}; }, 257, 257,
                                256, false, true},
                      RecordRow{"silent", [](int, const Frame&) { return Answer{}; }, 0, 1, 512, false, true}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// What a burn-in counts of an answer, from the bytes the record carries:
// only the bytes that came back are compared, bit by bit.
struct TakenRow {
    const char* name;
    FrameAnswerer::Rule rule;
    std::uint16_t differing_taken;
    std::uint16_t differing_bits;
};

class Taken : public ::testing::TestWithParam<TakenRow> {};

TEST_P(Taken, ComparesOnlyWhatCameBack)
{
    LoopWorld loop(answering(GetParam().rule));
    Records records;
    scopetest::looptest1();
    ASSERT_EQ(records.seen.size(), 1u);
    const scopetest::FrameRecord& r = records.seen[0];
    auto aligned = app::align_answer(std::span(r.frame), std::span(r.answer).first(r.received));
    EXPECT_EQ(aligned.differing, GetParam().differing_taken);
    EXPECT_EQ(aligned.differing_bits, GetParam().differing_bits);
}

INSTANTIATE_TEST_SUITE_P(
    Looptest, Taken,
    ::testing::Values(
        TakenRow{"exact", echo, 0, 0},
        TakenRow{"one_byte_changed_in_four_bits", [](int, const Frame& f) { return Answer{changed(f, 300)}; }, 1, 4},
        TakenRow{"every_bit_inverted",
                 [](int, const Frame& f) {
                     Frame g = f;
                     for (auto& b : g) b = static_cast<std::uint8_t>(~b);
                     return Answer{g};
                 },
                 514, 514 * 8},
        // The 257 positions that never came differ, but are not compared.
        TakenRow{"stops_half_way", [](int, const Frame& f) { return Answer{Frame(f.begin(), f.begin() + 257)}; }, 0, 0},
        TakenRow{"silent", [](int, const Frame&) { return Answer{}; }, 0, 0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(Looptest, BytesBeyondAnAnswerAreCountedByTheNextFlush)
{
    LoopWorld loop(answering([](int n, const Frame& f) {
        Frame g = f;
        if (n == 1) g.insert(g.end(), {0xAA, 0xAB, 0xAC});
        return Answer{g};
    }));
    Records records;
    EXPECT_EQ(scopetest::looptest1(), 0);
    loop.world.run_for(10 * kMs); // the three bytes come after the 514th
    EXPECT_EQ(scopetest::looptest2(), 0) << "its flush drops them";
    ASSERT_EQ(records.seen.size(), 2u);
    EXPECT_EQ(records.seen[0].stale, 0);
    EXPECT_EQ(records.seen[1].stale, 3);
}

TEST(Looptest, BytesAfterThe514thStayInTheRingUntilTheNextFlush)
{
    LoopWorld loop(answering([](int, const Frame& f) {
        Frame g = f;
        g.push_back(0xAA);
        return Answer{g};
    }));
    EXPECT_EQ(scopetest::looptest1(), 0);
    char c = 0;
    ASSERT_TRUE(loop.world.run_until([&] { return scopetest::readchr(&c) == 0; }));
    EXPECT_EQ(static_cast<std::uint8_t>(c), 0xAA);
}

class WireAtEverySpeed : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(WireAtEverySpeed, Passes)
{
    // Each byte comes back the moment it is out: the ring could not hold
    // the 512 returned by the end of the send, were they not taken meanwhile.
    LoopWorld loop(std::make_unique<pc::line::WireLine>(), GetParam());
    EXPECT_EQ(scopetest::looptest1(), 0);
    EXPECT_EQ(scopetest::looptest2(), 0);
    EXPECT_EQ(scopetest::looptest3(), 0);
}

INSTANTIATE_TEST_SUITE_P(Looptest, WireAtEverySpeed, ::testing::Values(1, 2, 3, 6, 8, 12, 24, 48, 96),
                         [](const auto& row_info) { return "divisor_" + std::to_string(row_info.param); });

// A wire that holds the frame's last byte back until a given time (kNever: for good).
class LastByteHeld final : public testing_support::ShapedWire {
public:
    explicit LastByteHeld(pc::Nanoseconds last_at) : m_last_at(last_at) {}

private:
    pc::TimedByte shape(pc::TimedByte byte, std::size_t index) override
    {
        if ((index + 1) % 514 == 0) byte.at = m_last_at;
        return byte;
    }

    pc::Nanoseconds m_last_at;
};

struct SilenceRow {
    int empty_polls; // before the last byte is there
    int result;
};

class SilenceLimit : public ::testing::TestWithParam<SilenceRow> {};

TEST_P(SilenceLimit, EndsTheWaitAfter250EmptyPollsInARow)
{
    // Time is exact here, so a first run whose last byte never comes tells
    // when the wait for it began: 250 empty polls of 1 ms before the end.
    pc::Nanoseconds first_empty_poll;
    {
        LoopWorld never(std::make_unique<LastByteHeld>(pc::kNever), 12);
        ASSERT_EQ(scopetest::looptest1(), 1);
        first_empty_poll = never.world.now() - 250 * kMs;
    }
    // The same run with the last byte there at the poll after N empty ones.
    LoopWorld loop(std::make_unique<LastByteHeld>(first_empty_poll + GetParam().empty_polls * kMs), 12);
    Records records;
    EXPECT_EQ(scopetest::looptest1(), GetParam().result);
    ASSERT_EQ(records.seen.size(), 1u);
    EXPECT_EQ(records.seen[0].received, GetParam().result ? 513 : 514);
    EXPECT_EQ(records.seen[0].silence_ended, GetParam().result == 1);
}

INSTANTIATE_TEST_SUITE_P(Looptest, SilenceLimit,
                         ::testing::Values(SilenceRow{249, 0}, SilenceRow{250, 1}, SilenceRow{251, 1}),
                         [](const auto& row_info) { return "after_" + std::to_string(row_info.param.empty_polls); });

std::string with_times_masked(const std::string& screen)
{
    return std::regex_replace(screen, std::regex("(Started|Finished): [ \\d]\\d:\\d\\d:\\d\\d"), "$1: HH:MM:SS");
}

std::string report(const char* overall, const char* t1, const char* t2, const char* t3)
{
    const std::string indent = "\n                      ";
    return "\x1b[H\x1b[2J" +
           crlf("\n\n" + indent + "Test Started: HH:MM:SS" + indent + "-----------------------------------" + indent +
                "Testing            .... 00%") +
           "\b\b\b17%\b\b\b33%\b\b\b50%\b\b\b67%\b\b\b75%\b\b\b100%" + overall +
           crlf(indent + "* Test 1" + t1 + indent + "* Test 2" + t2 + indent + "* Test 3" + t3 + indent +
                "-----------------------------------" + indent + "Test Finished: HH:MM:SS" +
                "\n\n\n\nHit any [Key] to return to main menu");
}

TEST(LoopBackTest, ReportOnAWire)
{
    LoopWorld loop(std::make_unique<pc::line::WireLine>());
    loop.world.keys("k");
    scopetest::LoopBack_Test();
    EXPECT_EQ(with_times_masked(loop.world.screen()), report(" - PASS", " - PASS", " - PASS", " - PASS"));
}

TEST(LoopBackTest, OneFailedTestMakesTheVerdictFailAndTheOthersStillRun)
{
    LoopWorld loop(answering([](int n, const Frame& f) { return Answer{n == 3 ? changed(f, 100) : f}; }));
    loop.world.keys("k");
    scopetest::LoopBack_Test();
    EXPECT_EQ(with_times_masked(loop.world.screen()), report(" - FAIL", " - PASS", " - PASS", " - FAIL"));
}

TEST(LoopBackTest, SilentLineFailsEveryTest)
{
    LoopWorld loop(std::make_unique<pc::line::SilentLine>());
    Records records;
    loop.world.keys("k");
    scopetest::LoopBack_Test();
    EXPECT_EQ(with_times_masked(loop.world.screen()), report(" - FAIL", " - FAIL", " - FAIL", " - FAIL"));
    ASSERT_EQ(records.seen.size(), 3u);
    for (const scopetest::FrameRecord& r : records.seen) EXPECT_EQ(r.result, 1) << "test " << r.test;
}

TEST(LoopBackTest, KeysPressedMeanwhileEndTheReportAndTheRestReachTheMenu)
{
    LoopWorld loop(std::make_unique<pc::line::WireLine>());
    loop.world.keys({0, 0x51}); // PgDn while the test runs: 0 ends the report, 0x51 is left
    scopetest::LoopBack_Test();
    EXPECT_EQ(scopetest::getch(), 0x51);
}

} // namespace
