// A loopback run's line that cannot be trusted: the first refused setting
// or lost line ends the run as an error naming the test it came during;
// the records still reach the observer that keeps them.
#include <gtest/gtest.h>

#include <vector>

#include "app/run/line_trouble.h"
#include "app/settings/exit_status.h"

namespace {

using Kind = pc::line::LineNotice::Kind;

struct Kept final : scopetest::LoopbackObserver {
    void test_done(const scopetest::FrameRecord& record) override { tests.push_back(record.test); }
    bool another_loopback() override { return true; }
    std::vector<int> tests;
};

void run_tests(app::LineTrouble& trouble, int count)
{
    for (int i = 0; i < count; ++i) trouble.test_done({.test = i % 3 + 1});
}

TEST(LineTrouble, ALineBackErrorsCountedOrNoNoticeEndNothing)
{
    Kept kept;
    pc::Ending ending;
    app::LineTrouble trouble(kept, ending);
    run_tests(trouble, 2);
    trouble.note({Kind::Back, "/dev/ttyUSB0 is back"});
    trouble.note({Kind::Errors, "/dev/ttyUSB0: framing errors: is the far end at 9600 bps?"});
    EXPECT_FALSE(trouble.error());
    EXPECT_FALSE(ending.posted());
    EXPECT_EQ(kept.tests, (std::vector<int>{1, 2})) << "the records pass through";
    EXPECT_TRUE(trouble.another_loopback()) << "as the observer behind says";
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
        Kept records;
        pc::Ending end;
        app::LineTrouble run(records, end);
        run_tests(run, row.tests_done);
        run.note(row.notice);
        run.note({Kind::Lost, "later"});
        ASSERT_TRUE(run.error());
        EXPECT_EQ(*run.error(), row.error);
        ASSERT_TRUE(end.posted());
        EXPECT_EQ(end.status(), app::kUntested) << "a line that could not be tested";
    }
}

} // namespace
