// A rack's run hands its entries over in its slot: the latest one stands,
// the rack takes each once, and every hand-over rings the rack's wake-up
// and names the slot that has news.
#include <gtest/gtest.h>

#include <poll.h>

#include <vector>

#include "app/run/run_slot.h"

namespace {

bool rung(const app::SlotNews& news)
{
    pollfd p{news.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(RunSlot, TheLatestEntryIsTakenOnceAndEachHandOverTellsTheRackWhichSlot)
{
    app::SlotNews rack;
    app::RunSlot quiet(rack, 0, true), slot(rack, 7, true);
    EXPECT_FALSE(slot.take()) << "nothing put yet";
    slot.put({{"checkpoint", 1}}, false);
    slot.put({{"checkpoint", 2}}, false);
    EXPECT_TRUE(rung(rack));
    EXPECT_EQ(rack.take(), (std::vector<std::size_t>{7, 7})) << "the slot with news, as often as it was told";
    EXPECT_FALSE(rung(rack)) << "taking the news drains the wake-up";
    auto taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->entry, (nlohmann::json{{"checkpoint", 2}})) << "the latest stands";
    EXPECT_FALSE(taken->last);
    EXPECT_FALSE(slot.take()) << "taken once";
    EXPECT_FALSE(quiet.take());

    slot.put({{"verdict", "PASS"}}, true);
    quiet.close();
    EXPECT_TRUE(rung(rack));
    EXPECT_EQ(rack.take(), (std::vector<std::size_t>{7, 0}));
    taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->last) << "the run has ended";
    taken = quiet.take();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->last && taken->entry.is_null()) << "closed with no entry";
}

} // namespace
