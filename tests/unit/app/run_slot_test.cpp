// A rack's run hands its entries over in its slot: the latest one stands,
// the rack takes each once, and every hand-over rings the rack's wake-up.
#include <gtest/gtest.h>

#include <poll.h>

#include "app/run/run_slot.h"

namespace {

bool rung(const pc::Wakeup& wakeup)
{
    pollfd p{wakeup.fd(), POLLIN, 0};
    bool ready = ::poll(&p, 1, 0) == 1;
    wakeup.drain();
    return ready;
}

TEST(RunSlot, TheLatestEntryIsTakenOnceAndEachHandOverRingsTheRack)
{
    pc::Wakeup rack;
    app::RunSlot slot(rack);
    EXPECT_FALSE(slot.take()) << "nothing put yet";
    slot.put({{"checkpoint", 1}}, false);
    slot.put({{"checkpoint", 2}}, false);
    EXPECT_TRUE(rung(rack));
    auto taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->entry, (nlohmann::json{{"checkpoint", 2}})) << "the latest stands";
    EXPECT_FALSE(taken->last);
    EXPECT_FALSE(slot.take()) << "taken once";
    EXPECT_FALSE(rung(rack));

    slot.put({{"verdict", "PASS"}}, true);
    EXPECT_TRUE(rung(rack));
    taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->last) << "the run has ended";
}

} // namespace
