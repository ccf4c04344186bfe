// Why a loopback failed, in words: what each failed test took back, the
// line's part in it (gone during the test, nothing at its far end), and
// the tests that failed alike named together, once the screen is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/run/failure_reasons.h"
#include "app/run/line_trouble.h"
#include "app/settings/exit_status.h"
#include "pc/board.h"
#include "pc/line/sim.h"

namespace {

using Kind = pc::line::LineNotice::Kind;
using scopetest::FrameRecord;

struct WhatRow {
    const char* name;
    FrameRecord record;
    const char* words;
};

class WhatCameBack : public ::testing::TestWithParam<WhatRow> {};

TEST_P(WhatCameBack, InWords)
{
    EXPECT_EQ(app::what_came_back(GetParam().record), GetParam().words) << GetParam().name;
}

// A failed test's record: `received` bytes taken back, of which `differing`
// from byte `first_difference` on are the bytes sent XOR 0x5A.
FrameRecord failed(std::uint16_t received, int first_difference, std::uint16_t differing, int test = 1)
{
    FrameRecord record{
        .test = test, .result = 1, .sent = 514, .received = received, .first_difference = first_difference};
    for (std::size_t i = 0; i < record.frame.size(); ++i) record.frame[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < received; ++i) record.answer[i] = record.frame[i];
    for (std::uint16_t n = 0; n < differing; ++n) record.answer[static_cast<std::size_t>(first_difference) + n] ^= 0x5A;
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, WhatCameBack,
    ::testing::Values(WhatRow{"nothing", failed(0, 0, 0), "nothing came back"},
                      WhatRow{"one_byte_differs", failed(514, 300, 1),
                              "first difference at byte 300: sent 34, came back 6E"},
                      WhatRow{"several_differ", failed(514, 7, 12),
                              "first difference at byte 7: sent 31, came back 6B (12 bytes differ)"},
                      // What never came reads as 0 and may match the byte sent: the first
                      // difference is then beyond what came.
                      WhatRow{"short_and_alike", failed(257, 257, 0), "only 257 of 514 bytes came back"},
                      WhatRow{"short_and_different", failed(511, 236, 275),
                              "first difference at byte 236: sent 74, came back 2E (275 bytes differ), and only 511 of "
                              "514 bytes came back"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

FrameRecord passed(int test)
{
    return {.test = test, .result = 0, .sent = 514, .received = 514};
}

FrameRecord silent(int test)
{
    return {.test = test, .result = 1, .sent = 514, .received = 0, .first_difference = 0};
}

struct Told {
    std::vector<std::string> lines;
    app::FailureReasons::Tell tell()
    {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(FailureReasons, ALineATestWithinEightyColumnsWithTestsAlikeTogether)
{
    pc::ManualClock clock;
    Told told;
    app::FailureReasons reasons(clock, false, told.tell());
    reasons.test_done(silent(1));
    reasons.test_done(failed(514, 3, 1, 2));
    reasons.test_done({.test = 3, .result = 1, .sent = 514, .received = 0});
    reasons.loopback_shown();
    for (int test : {1, 2, 3}) reasons.test_done(passed(test));
    reasons.loopback_shown();
    reasons.test_done(failed(511, 236, 100, 1));
    reasons.test_done(passed(2));
    reasons.test_done(passed(3));
    reasons.loopback_shown();
    EXPECT_EQ(told.lines,
              (std::vector<std::string>{"the loopback failed\n"
                                        "  tests 1 and 3: nothing came back\n"
                                        "  test 2: first difference at byte 3: sent 15, came back 4F",
                                        "the loopback failed\n"
                                        "  test 1: first difference at byte 236: sent 74, came back 2E (100 bytes\n"
                                        "    differ), and only 511 of 514 bytes came back"}))
        << "a loopback that passed says nothing";
    for (const std::string& told_once : told.lines) {
        for (std::size_t from = 0, end; from < told_once.size(); from = end + 1) {
            end = std::min(told_once.find('\n', from), told_once.size());
            EXPECT_LE(end - from, 80u) << told_once;
        }
    }
}

TEST(FailureReasons, ABurnInNamesTheLoopback)
{
    pc::ManualClock clock;
    Told told;
    app::FailureReasons reasons(clock, true, told.tell());
    for (int loopback = 1; loopback <= 2; ++loopback) {
        reasons.test_done(passed(1));
        reasons.test_done(passed(2));
        reasons.test_done(loopback == 2 ? silent(3) : passed(3));
        reasons.loopback_shown();
    }
    EXPECT_EQ(told.lines, (std::vector<std::string>{"loopback 2 failed\n  test 3: nothing came back"}));
}

TEST(FailureReasons, ALineGoneAtAnyTimeDuringATestIsItsCause)
{
    constexpr pc::Nanoseconds kTest = 300 * pc::kMillisecond;
    struct Row {
        const char* name;
        std::vector<Kind> before; // notices before the test began
        std::vector<Kind> during; // and while it ran
        bool gone;
    };
    const Row rows[] = {
        {"never gone", {}, {}, false},
        {"gone and back before the test", {Kind::Lost, Kind::Back}, {}, false},
        {"lost during it", {}, {Kind::Lost}, true},
        {"lost and back during it", {}, {Kind::Lost, Kind::Back}, true},
        {"gone all along", {Kind::Lost}, {}, true},
        {"gone before, back during it", {Kind::Lost}, {Kind::Back}, true},
    };
    for (const Row& row : rows) {
        pc::ManualClock clock;
        Told told;
        app::FailureReasons reasons(clock, false, told.tell());
        for (Kind kind : row.before) reasons.note({kind, "x"});
        clock.wait(clock.now() + kTest, {}); // the test begins
        clock.wait(clock.now() + kTest / 2, {});
        for (Kind kind : row.during) reasons.note({kind, "x"});
        clock.wait(clock.now() + kTest / 2, {});
        FrameRecord record = silent(1);
        record.wall_time_ns = kTest;
        reasons.test_done(record);
        reasons.loopback_shown();
        ASSERT_EQ(told.lines.size(), 1u) << row.name;
        EXPECT_EQ(told.lines[0],
                  row.gone ? "the loopback failed\n  test 1: nothing came back: the line was gone during the test"
                           : "the loopback failed\n  test 1: nothing came back")
            << row.name;
    }
}

// A line that knows nothing is at its far end.
class NobodyThere final : public pc::line::SimulatedLine {
public:
    std::size_t send(std::span<const pc::TimedByte> bytes) override { return bytes.size(); }
    std::string absent_far_end() const override { return "nobody reads /dev/pts/9"; }
};

TEST(FailureReasons, WhatTheLineKnowsOfItsFarEndIsTheCause)
{
    pc::Board board;
    pc::SerialLink link(board, std::make_unique<NobodyThere>(), 0, nullptr);
    pc::ManualClock clock;
    Told told;
    app::FailureReasons reasons(clock, false, told.tell());
    reasons.watch(&link, nullptr);
    reasons.test_done(silent(1));
    reasons.test_done(passed(2));
    reasons.loopback_shown();
    EXPECT_EQ(told.lines,
              (std::vector<std::string>{"the loopback failed\n  test 1: nothing came back: nobody reads /dev/pts/9"}));
}

// An answer whose bytes mostly differ, by position: `received` bytes taken
// back, the first `alike` as sent, the rest each with a bit flipped.
FrameRecord garbled(std::uint16_t received, std::uint16_t alike = 0)
{
    FrameRecord record = failed(received, alike, 0);
    for (std::size_t i = alike; i < received; ++i) record.answer[i] ^= 0x10;
    return record;
}

TEST(GarbledAnswer, AskedWhetherTheFarEndIsAtAnotherSpeed)
{
    struct Row {
        const char* what;
        FrameRecord record;
        unsigned speed;
        std::string words;
    };
    const Row rows[] = {
        {"a short count of bytes mostly differing", garbled(397), 115200,
         "most bytes differ: is the far end at another speed than 115200 bps?"},
        {"short by the ratio of 9600 to 115200 bps", garbled(43), 115200,
         "most bytes differ: is the far end at 9600 bps?"},
        {"short by the ratio of 57600 to 115200 bps", garbled(257), 115200,
         "most bytes differ: is the far end at 57600 bps?"},
        {"the whole frame, a bit flipped in every byte", garbled(514), 115200,
         "most bytes differ: is the line inverted, or the far end at another speed than 115200 bps?"},
        {"the speed not known", garbled(300), 0, "most bytes differ: is the far end at another speed?"},
        {"half alike: no guess", garbled(514, 257), 115200, ""},
        {"a few bytes that differ", failed(514, 300, 20), 115200, ""},
        {"too few bytes to tell", garbled(15), 115200, ""},
        {"nothing came back", failed(0, 0, 0), 115200, ""},
    };
    for (const Row& row : rows) EXPECT_EQ(app::garbled_answer(row.record, row.speed), row.words) << row.what;
}

TEST(FailureReasons, AGarbledAnswerAsksOfTheSpeedUnlessTheDeviceCountsItsErrors)
{
    pc::Board board;
    pc::SerialLink link(board, std::make_unique<pc::line::SilentLine>(), 0, nullptr);
    board.uart().write(3, 0x80, 0); // DLAB, divisor 1: 115200 bps
    board.uart().write(0, 1, 0);
    board.uart().write(1, 0, 0);
    board.uart().write(3, 0x03, 0);
    for (bool counted : {false, true}) {
        pc::ManualClock clock;
        Told told;
        app::FailureReasons reasons(clock, false, told.tell());
        reasons.watch(&link, &board.uart());
        if (counted) reasons.note({Kind::Errors, "/dev/ttyUSB0: framing errors: is the far end at 115200 bps?"});
        FrameRecord record = garbled(397);
        record.first_difference = 0;
        reasons.test_done(record);
        reasons.test_done(passed(2));
        reasons.test_done(passed(3));
        reasons.loopback_shown();
        ASSERT_EQ(told.lines.size(), 1u);
        std::string joined = told.lines[0]; // the test's line, its lines joined again
        for (std::size_t at; (at = joined.find("\n    ")) != std::string::npos;) joined.replace(at, 5, " ");
        const std::string asked = "is the far end at another speed than 115200 bps?";
        EXPECT_EQ(joined.find(asked) != std::string::npos, !counted)
            << told.lines[0] << (counted ? ": the device's framing errors have asked already" : "");
        EXPECT_EQ(reasons.last_cause(), counted ? "" : "most bytes differ: " + asked);
    }
}

TEST(LineTroubleOfTheFarEnd, ATestThatFailedForNoFarEndEndsTheRunAndIsNotKept)
{
    pc::Board board;
    pc::SerialLink link(board, std::make_unique<NobodyThere>(), 0, nullptr);
    pc::Ending ending;
    app::LineTrouble trouble(ending, false);
    trouble.watch(&link);
    EXPECT_TRUE(trouble.test_done(passed(1))) << "a test that passed asks nothing, and stands";
    EXPECT_FALSE(ending.posted());
    EXPECT_FALSE(trouble.test_done(silent(2))) << "the one without a far end does not stand";
    ASSERT_TRUE(trouble.error());
    EXPECT_EQ(*trouble.error(), "no far end during test 2: nobody reads /dev/pts/9");
    ASSERT_TRUE(ending.posted());
    EXPECT_EQ(ending.status(), app::kUntested) << "the line's ERROR, not the cable's FAIL";
}

} // namespace
