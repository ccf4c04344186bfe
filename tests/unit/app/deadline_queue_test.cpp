// A thread's deadlines come out soonest first, each run's once, whatever
// order they were set, moved and taken out in: checked against a plain
// model over many random operations.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

#include "app/rack/deadline_queue.h"

namespace {

TEST(DeadlineQueue, DueRunsComeOutSoonestFirstAndOnlyWhenDue)
{
    app::DeadlineQueue queue(4);
    EXPECT_EQ(queue.soonest(), pc::kNever);
    queue.set(0, 30);
    queue.set(1, 10);
    queue.set(2, 20);
    queue.set(3, 10);
    queue.set(2, 5); // a new deadline stands in for the old
    // Runs 1 and 3 both stand at 10. With run 3 taken out, no tie is left and the pops below have
    // one right order: run 2 at 5, run 1 at 10, run 0 at 30.
    queue.remove(3);
    EXPECT_EQ(queue.soonest(), 5);
    EXPECT_EQ(queue.pop_due(4), app::DeadlineQueue::kAbsent) << "not due yet";
    EXPECT_EQ(queue.pop_due(10), 2u);
    // A deadline equal to the time given is due: run 1's 10 comes out at 10.
    EXPECT_EQ(queue.pop_due(10), 1u);
    EXPECT_EQ(queue.pop_due(10), app::DeadlineQueue::kAbsent);
    EXPECT_EQ(queue.pop_due(pc::kNever - 1), 0u);
    EXPECT_TRUE(queue.empty());
    queue.remove(0); // one with none: nothing happens
    EXPECT_TRUE(queue.empty());
}

TEST(DeadlineQueue, AgreesWithAPlainModelOverRandomOperations)
{
    constexpr std::size_t kRuns = 50;
    app::DeadlineQueue queue(kRuns);
    std::map<std::size_t, pc::Nanoseconds> model; // run -> deadline
    // The fixed seed repeats the same operations, so the step a failure names can be reached
    // again.
    std::mt19937 random(12345);
    pc::Nanoseconds now = 0;
    for (int step = 0; step < 20000; ++step) {
        const std::size_t run = random() % kRuns;
        switch (random() % 4) {
        case 0:
        case 1: {
            // A deadline lies 0 to 999 past now and the clock moves on 0 to 299 at a time, so runs
            // can wait through several moves and be set again or removed first.
            const pc::Nanoseconds deadline = now + static_cast<pc::Nanoseconds>(random() % 1000);
            queue.set(run, deadline);
            model[run] = deadline;
            break;
        }
        case 2:
            queue.remove(run);
            model.erase(run);
            break;
        default: {
            now += static_cast<pc::Nanoseconds>(random() % 300);
            // Below any deadline here, as now starts at 0 and does not go back. Equal deadlines
            // may come out in either order, since the check against it is not strict.
            pc::Nanoseconds last = -1;
            for (std::size_t due; (due = queue.pop_due(now)) != app::DeadlineQueue::kAbsent;) {
                ASSERT_TRUE(model.contains(due)) << "step " << step;
                ASSERT_LE(model[due], now);
                ASSERT_GE(model[due], last) << "soonest first";
                last = model[due];
                // Erased at once, so a run that came out twice would fail the look-up above.
                model.erase(due);
            }
            for (const auto& [waiting, deadline] : model) ASSERT_GT(deadline, now) << "run " << waiting << " left due";
        }
        }
        // With an empty model this stays kNever, which is what an empty queue has to answer.
        pc::Nanoseconds soonest = pc::kNever;
        for (const auto& entry : model) soonest = std::min(soonest, entry.second);
        ASSERT_EQ(queue.soonest(), soonest) << "step " << step;
    }
}

} // namespace
