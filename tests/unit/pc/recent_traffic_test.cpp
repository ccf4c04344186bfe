// The recent traffic the RTU view asks: where a byte the program took from
// its ring stood on the line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pc/recent_traffic.h"
#include "pc/uart8250.h"

namespace {

using pc::Nanoseconds;
using pc::PlacedByte;

constexpr Nanoseconds kMs = pc::kMillisecond;

Nanoseconds char_time(std::uint16_t divisor)
{
    return pc::char_time_ns(0x03, divisor);
}

TEST(RecentTraffic, PlacesTheByteTakenByWhatWaitsBehindIt)
{
    pc::RecentTraffic traffic;
    const Nanoseconds ct = char_time(12);
    traffic.sent(1 * kMs);
    for (int i = 0; i < 5; ++i) traffic.received(static_cast<std::uint8_t>(i), (10 + i) * kMs);
    // Bytes 0 and 1 were flushed; the program takes byte 2 with 2 behind it.
    std::optional<PlacedByte> p = traffic.place(2, 2, ct);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->at, 12 * kMs);
    EXPECT_EQ(p->received_before, 11 * kMs) << "a flushed byte was on the line all the same";
    EXPECT_EQ(p->sent_before, 1 * kMs);
    p = traffic.place(3, 1, ct);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->at, 13 * kMs);
}

TEST(RecentTraffic, ABytesRingDroppedAreSkippedByValue)
{
    pc::RecentTraffic traffic;
    const Nanoseconds ct = char_time(12);
    // The ring was full: of 'a' 'b' 'c' 'd' it kept 'a' 'b'; 'a' taken, 'b' waits.
    for (char c : {'a', 'b', 'c', 'd'}) traffic.received(static_cast<std::uint8_t>(c), (c - 'a' + 1) * kMs);
    ASSERT_TRUE(traffic.place('a', 1, ct));
    EXPECT_EQ(traffic.place('a', 1, ct), std::nullopt) << "nothing after 'a' is an 'a'";
    std::optional<PlacedByte> p = traffic.place('b', 0, ct);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->at, 2 * kMs);
}

TEST(RecentTraffic, TheLastByteSentBeforeTheByteBegan)
{
    pc::RecentTraffic traffic;
    const Nanoseconds ct = kMs;
    traffic.sent(5 * kMs);
    traffic.sent(6 * kMs);
    traffic.received(0x41, 6 * kMs); // an echo of the byte that left at 5 ms
    std::optional<PlacedByte> p = traffic.place(0x41, 0, ct);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sent_before, 5 * kMs) << "the byte that left as it began, not the one that left as it came";
}

} // namespace
