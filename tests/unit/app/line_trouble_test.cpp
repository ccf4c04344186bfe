// A loopback run's line that cannot be trusted: the first refused setting
// or lost line ends the run as an error naming the test it came during;
// the records of the tests still stand.
#include <gtest/gtest.h>

#include "app/run/line_trouble.h"
#include "app/settings/exit_status.h"

namespace {

using Kind = pc::line::LineNotice::Kind;

// How many of the tests' records stand.
int run_tests(app::LineTrouble& trouble, int count)
{
    int kept = 0;
    for (int i = 0; i < count; ++i) kept += trouble.test_done({.test = i % 3 + 1});
    return kept;
}

TEST(LineTrouble, ALineBackErrorsCountedOrNoNoticeEndNothing)
{
    pc::Ending ending;
    app::LineTrouble trouble(ending, false);
    EXPECT_EQ(run_tests(trouble, 2), 2) << "the records stand";
    trouble.note({Kind::Back, "/dev/ttyUSB0 is back"});
    trouble.note({Kind::Errors, "/dev/ttyUSB0: framing errors: is the far end at 9600 bps?"});
    EXPECT_FALSE(trouble.error());
    EXPECT_FALSE(ending.posted());
}

TEST(LineTrouble, TheFirstTroubleEndsTheRunNamingItsTest)
{
    struct Row {
        int tests_done;
        pc::line::LineNotice notice;
        const char* error;
    };
    const Row rows[] = {
        {0,
         {Kind::Refused, "the device kept 9600 bps (asked 14400 bps)"},
         "setting refused during test 1: the device kept 9600 bps (asked 14400 bps)"},
        {1, {Kind::Lost, "/dev/ttyUSB0 is gone"}, "line lost during test 2, after 0 bytes sent and 0 received"},
        {7,
         {Kind::Lost, "/dev/ttyUSB0 is gone"},
         "line lost during test 2 of loopback 3, after 0 bytes sent and 0 received"},
    };
    for (const Row& row : rows) {
        pc::Ending end;
        app::LineTrouble run(end, false);
        run_tests(run, row.tests_done);
        run.note(row.notice);
        run.note({Kind::Lost, "later"});
        ASSERT_TRUE(run.error());
        EXPECT_EQ(*run.error(), row.error);
        ASSERT_TRUE(end.posted());
        EXPECT_EQ(end.status(), app::kUntested) << "a line that could not be tested";
    }
}

// A loopback run does not wait for a line that is gone: the operator hears
// what the run does, not what the line would.
TEST(LineTrouble, ALostLineSaysWhatTheRunDoes)
{
    pc::Ending ending;
    const pc::line::LineNotice lost{Kind::Lost, "/dev/ttyUSB0 is gone; waiting for it to come back"};
    EXPECT_EQ(
        app::LineTrouble(ending, true).as_told(lost),
        (pc::line::LineNotice{
            Kind::Lost, "/dev/ttyUSB0 is gone; the burn-in ends here, its counts so far kept (the line: ERROR)"}));
    EXPECT_EQ(app::LineTrouble(ending, false).as_told(lost).text,
              "/dev/ttyUSB0 is gone; the loopback ends here, its tests so far kept (the line: ERROR)");
    const pc::line::LineNotice back{Kind::Back, "/dev/ttyUSB0 is back"};
    EXPECT_EQ(app::LineTrouble(ending, true).as_told(back), back) << "any other as the line tells it";
}

} // namespace
