// A burn-in's progress: the counts a run publishes, the status line's words
// (trouble first, cut to the width), and when the display writes, on a
// manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/progress/line_progress.h"
#include "app/progress/progress_display.h"
#include "app/progress/status_text.h"
#include "pc/clock.h"

namespace {

using State = app::LineProgress::State;

scopetest::FrameRecord frame(int test, bool failed)
{
    scopetest::FrameRecord r;
    r.test = test;
    r.pattern = test == 1 ? "ramp" : test == 2 ? "random" : "random 0x00/0xFF";
    r.result = failed ? 1 : 0;
    r.sent = r.received = 514;
    r.crc_matched = !failed;
    if (failed) r.first_difference = 300, r.differences = 1;
    return r;
}

TEST(LineProgress, CountsAsTheFramesComeAndTellsTheFirstFailure)
{
    app::LineProgress progress;
    EXPECT_EQ(progress.first_failure(), nullptr);
    for (int test = 1; test <= 3; ++test) progress.frame_done(frame(test, false));
    progress.frame_done(frame(1, false));
    progress.frame_done(frame(2, true));
    progress.frame_done(frame(3, true));
    app::LineProgress::Counts counts = progress.counts();
    EXPECT_EQ(counts.loopbacks, 2u);
    EXPECT_EQ(counts.frames_failed, 2u);
    EXPECT_EQ(counts.state, State::running);
    ASSERT_NE(progress.first_failure(), nullptr);
    EXPECT_EQ(progress.first_failure()->loopback, 2u);
    EXPECT_EQ(progress.first_failure()->what,
              "test 2 (random): first difference at byte 300, 1 byte differing, CRC not matched")
        << "the first, not the last";
    progress.end(State::error);
    EXPECT_EQ(progress.counts().state, State::error);
}

TEST(LineProgress, WhatFailedInWords)
{
    scopetest::FrameRecord silent = frame(1, true);
    silent.received = 0, silent.first_difference = 0, silent.differences = 514, silent.silence_ended = true;
    scopetest::FrameRecord short_answer = silent;
    short_answer.received = 513, short_answer.silence_ended = false;
    scopetest::FrameRecord crc_only = frame(3, true);
    crc_only.first_difference = -1, crc_only.differences = 0;
    scopetest::FrameRecord many = frame(2, true);
    many.differences = 7, many.crc_matched = true;
    const std::pair<scopetest::FrameRecord, const char*> rows[] = {
        {silent, "test 1 (ramp): 0 of 514 bytes came back, silence limit reached"},
        {short_answer, "test 1 (ramp): 513 of 514 bytes came back"},
        {crc_only, "test 3 (random 0x00/0xFF): CRC not matched"},
        {many, "test 2 (random): first difference at byte 300, 7 bytes differing"},
    };
    for (const auto& [record, text] : rows) EXPECT_EQ(app::failure_text(record), text);
}

// The notice of a line's first failure: its name, when, which loopback; what
// failed on a line of its own, within 80 columns where the name allows.
TEST(LineProgress, TheFirstFailureToldOnLinesOf80Columns)
{
    scopetest::FrameRecord record = frame(3, true);
    record.pattern = "random 0x00/0xFF", record.differences = 60;
    const auto at = std::chrono::system_clock::now();
    const std::string when = app::time_of_day(at);
    EXPECT_EQ(app::first_failure_notice("bay1-port2", {7, at, app::failure_text(record)}),
              "bay1-port2: first failed frame at " + when +
                  ", loopback 7\n  test 3 (random 0x00/0xFF): first difference at byte 300, 60 bytes differing,\n"
                  "    CRC not matched");
    EXPECT_EQ(app::first_failure_notice("bay\x1b[2J", {1, at, "test 1 (ramp): 0 of 514 bytes came back"}),
              "bay?[2J: first failed frame at " + when + ", loopback 1\n  test 1 (ramp): 0 of 514 bytes came back");
}

// Eight lines, three in trouble: the error first, then the most failed.
std::vector<app::LineStatus> rack()
{
    return {
        {"sim:wire", {40, 0, State::running}},
        {"sim:wire?flip=0.002", {40, 3, State::running}},
        {"sim:echo", {20, 0, State::running}},
        {"sim:silent", {5, 15, State::running}},
        {"sim:wire?seed=3", {40, 0, State::running}},
        {"/dev/ttyUSB7", {0, 0, State::error}},
        {"sim:wire?stall=5", {38, 0, State::ended}},
        {"pty:\x1b[2Jx", {1, 0, State::running}}, // a name that would move the cursor
    };
}

TEST(StatusText, TroubleFirstCutToTheWidth)
{
    EXPECT_EQ(app::trouble_first(rack()), (std::vector<std::size_t>{5, 3, 1, 0, 2, 4, 6, 7}));
    const app::BurnInLimits for_2m{120 * pc::kSecond, 0};
    const pc::Nanoseconds at = 65 * pc::kSecond + 400 * pc::kMillisecond;
    struct Row {
        std::size_t width;
        std::string text;
    };
    const std::string head = "1:05, 0:54 left  184 loopbacks";
    const Row rows[] = {
        {0, head + "  ttyUSB7 ERROR  sim:silent 15 failed  sim:wire?flip=0.002 3 failed  sim:wire 0 failed"
                   "  sim:echo 0 failed  sim:wire?seed=3 0 failed  sim:wire?stall=5 0 failed  pty:?[2Jx 0 failed"},
        {119, head + "  ttyUSB7 ERROR  sim:silent 15 failed  sim:wire?flip=0.002 3 failed  +5 ok"},
        {104, head + "  ttyUSB7 ERROR  sim:silent 15 failed  sim:wire?flip=0.002 3 failed  +5 ok"}, // to the column
        {90, head + "  ttyUSB7 ERROR  sim:silent 15 failed  +6 more, 1 in trouble"},
        {89, head + "  ttyUSB7 ERROR  sim:~lent 15 failed  +6 more, 1 in trouble"}, // a name cut in its middle
        {79, head + "  ttyUSB7 ERROR  +7 more, 2 in trouble"},                      // an 80-column terminal
        {60, head + "  +8 more, 3 in trouble"},
        {12, "1:05, 0:54 l"}, // narrower than anything: cut
    };
    for (const Row& row : rows) {
        std::string text = app::status_text(at, for_2m, rack(), row.width);
        EXPECT_EQ(text, row.text) << "width " << row.width;
        if (row.width) {
            EXPECT_LE(text.size(), row.width);
        }
    }
    EXPECT_EQ(app::status_text(130 * pc::kSecond, for_2m, rack(), 0).substr(0, 16), "2:10, finishing ");
    EXPECT_EQ(app::status_text(at, {0, 50}, {{"sim:wire", {7, 0, State::running}}}, 0),
              "1:05  7 of 50 loopbacks  sim:wire 0 failed");
    EXPECT_EQ(app::status_text(at, {}, {{"sim:wire?flip=0.002&seed=1", {7, 25, State::running}}}, 40),
              "1:05  7 loopbacks  sim:w~eed=1 25 failed")
        << "a line alone: its name is cut, not its count (or hidden)";
    EXPECT_EQ(app::status_text(at, {}, {{"sim:wire?flip=0.002&seed=1", {7, 25, State::running}}}, 25),
              "1:05  7 loopbacks  sim:wi")
        << "no room even for the count: the width rules";
    EXPECT_EQ(app::status_text(at, {}, {{"sim:wire?flip=0.002&seed=1", {7, 25, State::running}}}, 0),
              "1:05  7 loopbacks  sim:wire?flip=0.002&seed=1 25 failed");
    EXPECT_EQ(app::clock_text(3599 * pc::kSecond), "59:59");
    EXPECT_EQ(app::clock_text(3725 * pc::kSecond), "1:02:05");
}

class Recorded final : public app::ProgressOutput {
public:
    void status(std::string_view text) override { statuses.emplace_back(text); }
    void notice(std::string_view text) override { notices.emplace_back(text); }
    std::size_t width() override { return columns; }
    std::vector<std::string> statuses, notices;
    std::size_t columns = 80;
};

// Moves the manual clock to `at`.
void move_to(pc::ManualClock& clock, pc::Nanoseconds at)
{
    clock.wait(at, {});
}

TEST(ProgressDisplay, AStatusLineAtMostOnceASecond)
{
    pc::ManualClock clock(0);
    app::LineProgress line;
    Recorded out;
    app::ProgressDisplay display(app::ProgressDisplay::Mode::status_line, clock, {10 * pc::kSecond, 0},
                                 {{"sim:wire", &line}}, out);
    const std::pair<pc::Nanoseconds, std::size_t> ticks[] = {
        // when, how many status lines by then
        {0, 0},
        {500 * pc::kMillisecond, 0},
        {pc::kSecond, 1},
        {1200 * pc::kMillisecond, 1},
        {1999 * pc::kMillisecond, 1},
        {3700 * pc::kMillisecond, 2}, // late: one line, not the two it missed
        {3900 * pc::kMillisecond, 2},
        {4 * pc::kSecond, 3}, // back on the beat
    };
    for (auto [at, shown] : ticks) {
        move_to(clock, at);
        display.tick();
        EXPECT_EQ(out.statuses.size(), shown) << "at " << at << " ns";
    }
    EXPECT_EQ(display.next(), 5 * pc::kSecond);
    EXPECT_EQ(out.statuses.back(), "0:04, 0:06 left  0 loopbacks  sim:wire 0 failed");
    EXPECT_TRUE(out.notices.empty());
}

TEST(ProgressDisplay, AFirstFailureIsToldOnceAtTheNextTick)
{
    pc::ManualClock clock(0);
    app::LineProgress good, bad;
    Recorded out;
    app::ProgressDisplay display(app::ProgressDisplay::Mode::status_line, clock, {}, {{"a", &good}, {"b", &bad}}, out);
    move_to(clock, pc::kSecond);
    display.tick();
    bad.frame_done(frame(1, true));
    bad.frame_done(frame(2, true));
    move_to(clock, pc::kSecond + pc::kMillisecond);
    display.tick();
    ASSERT_NE(bad.first_failure(), nullptr);
    EXPECT_EQ(out.notices, (std::vector<std::string>{"scopetest: b: first failed frame at " +
                                                     app::time_of_day(bad.first_failure()->at) +
                                                     ", loopback 1\n  test 1 (ramp): first difference at byte 300, 1 "
                                                     "byte differing, CRC not matched"}))
        << "told at once, without waiting for the status";
    EXPECT_EQ(out.statuses.size(), 1u);
    move_to(clock, 2 * pc::kSecond);
    display.tick();
    EXPECT_EQ(out.notices.size(), 1u) << "once";
    EXPECT_EQ(out.statuses.back(), "0:02  0 loopbacks  b 2 failed  a 0 failed") << "the line in trouble first";
}

TEST(ProgressDisplay, ALineAMinuteWhereNoStatusLineStands)
{
    pc::ManualClock clock(0);
    app::LineProgress line;
    Recorded out;
    out.columns = 0;
    app::ProgressDisplay display(app::ProgressDisplay::Mode::a_line_a_minute, clock, {}, {{"sim:wire", &line}}, out);
    for (pc::Nanoseconds at : {pc::kSecond, 59 * pc::kSecond, 60 * pc::kSecond, 61 * pc::kSecond, 119 * pc::kSecond}) {
        move_to(clock, at);
        display.tick();
    }
    EXPECT_EQ(out.statuses, (std::vector<std::string>{"scopetest: 1:00  0 loopbacks  sim:wire 0 failed"}));
    EXPECT_EQ(display.next(), 120 * pc::kSecond);
    move_to(clock, 120 * pc::kSecond + 1);
    display.tick();
    EXPECT_EQ(display.next(), 121 * pc::kSecond + 1) << "a look a second for the failures, a status a minute";
    line.frame_done(frame(1, true));
    display.tell_failures(); // as at the end of the run
    EXPECT_EQ(out.notices.size(), 1u);
}

TEST(ProgressDisplay, ALineEveryTenMinutesInACiLogByDefault)
{
    pc::ManualClock clock(0);
    app::LineProgress line;
    Recorded out;
    out.columns = 0;
    app::ProgressDisplay display(app::ProgressDisplay::Mode::a_line_every_ten_minutes, clock,
                                 {8 * 3600 * pc::kSecond, 0}, {{"bay1-port2", &line}}, out);
    move_to(clock, 3 * pc::kSecond);
    line.frame_done(frame(2, true));
    display.tick();
    EXPECT_EQ(out.notices.size(), 1u) << "a line's first failure at once, not at the status's time";
    EXPECT_TRUE(out.statuses.empty());
    for (pc::Nanoseconds at = 4 * pc::kSecond; at <= 1300 * pc::kSecond; at = display.next()) {
        move_to(clock, at);
        display.tick();
    }
    EXPECT_EQ(out.statuses,
              (std::vector<std::string>{"scopetest: 10:00, 7:50:00 left  0 loopbacks  bay1-port2 1 failed",
                                        "scopetest: 20:00, 7:40:00 left  0 loopbacks  bay1-port2 1 failed"}));
}

} // namespace
