// A run's one fan-out: every part hears each test and notice, in the
// order that matters. The failure reasons see every failed test, the
// line's trouble may drop a record before anything keeps or publishes it,
// and the progress is published before the records take it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/run/run_observers.h"
#include "pc/board.h"
#include "pc/line/sim.h"
#include "support/program_fixture.h"

namespace {

using scopetest::FrameRecord;

// A line that knows nothing is at its far end.
class NobodyThere final : public pc::line::SimulatedLine {
public:
    std::size_t send(std::span<const pc::TimedByte> bytes) override { return bytes.size(); }
    std::string absent_far_end() const override { return "nobody reads /dev/pts/9"; }
};

// Keeps each test it is given, with the failed frames the progress had
// published by then.
struct Kept final : scopetest::LoopbackObserver {
    explicit Kept(const app::LineProgress& p) : progress(p) {}
    void test_done(const FrameRecord& record) override
    {
        tests.push_back(record.test);
        failed_published.push_back(progress.counts().frames_failed);
    }
    bool another_loopback() override { return true; }
    const app::LineProgress& progress;
    std::vector<int> tests;
    std::vector<std::uint64_t> failed_published;
};

struct Fixture {
    pc::ManualClock clock;
    pc::Ending ending;
    testing_support::CaptureScreen screen;
    pc::Console console{screen};
    app::NoticePrinter printer{console, false};
    std::vector<std::string> told;
    app::FailureReasons reasons{clock, false, [this](const std::string& r) { told.push_back(r); }};
    app::LineTrouble trouble{ending, false};
    app::LineProgress progress;
    Kept kept{progress};
    app::RunObservers observers{{printer, reasons, &trouble, &progress, kept}};
};

TEST(RunObservers, EachTestReachesThePartsInOrderUnlessTheLinesTroubleDropsIt)
{
    Fixture f;
    pc::Board board;
    pc::SerialLink link(board, std::make_unique<NobodyThere>(), 0, nullptr);
    f.observers.test_done({.test = 1, .result = 1, .sent = 514, .received = 3, .first_difference = 0});
    EXPECT_EQ(f.kept.failed_published, (std::vector<std::uint64_t>{1})) << "published before it is kept";
    EXPECT_TRUE(f.observers.another_loopback()) << "as the records say";

    f.observers.watch(&link, nullptr); // from here the far end is known to be absent
    f.observers.test_done({.test = 2, .result = 1, .sent = 514, .received = 0, .first_difference = 0});
    EXPECT_EQ(f.kept.tests, (std::vector<int>{1})) << "a test that failed for no far end is not kept";
    EXPECT_EQ(f.progress.counts().frames_failed, 1u) << "nor published";
    ASSERT_TRUE(f.trouble.error());
    EXPECT_EQ(f.ending.status(), 4);

    f.observers.loopback_shown();
    ASSERT_EQ(f.told.size(), 1u);
    EXPECT_EQ(f.told[0], "the loopback failed\n  test 1: first difference at byte 0: sent 00, came back 00, and only 3 "
                         "of 514\n    bytes came back\n  test 2: nothing came back: nobody reads /dev/pts/9")
        << "the reasons heard every failed test";
}

TEST(RunObservers, ANoticeReachesTheOperatorTheReasonsAndTheTrouble)
{
    Fixture f;
    testing::internal::CaptureStderr();
    f.observers.note({pc::line::LineNotice::Kind::Lost, "/dev/ttyUSB0 is gone"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "scopetest: /dev/ttyUSB0 is gone; the loopback ends here, its tests so far kept (the line: ERROR)\n")
        << "the operator hears what the run does";
    ASSERT_TRUE(f.trouble.error());
    EXPECT_EQ(*f.trouble.error(), "line lost during test 1, after 0 bytes sent and 0 received");
    f.observers.test_done({.test = 1, .result = 1, .sent = 514, .received = 0, .first_difference = 0});
    f.observers.loopback_shown();
    ASSERT_EQ(f.told.size(), 1u);
    EXPECT_EQ(f.told[0], "the loopback failed\n  test 1: nothing came back: the line was gone during the test");
}

} // namespace
