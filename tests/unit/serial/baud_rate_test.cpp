// The baud-rate screen: its heading, the nine speeds, and the keys that change nothing.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "program/screens.h"
#include "serial/baud_rate.h"
#include "serial/com.h"
#include "support/program_fixture.h"

namespace {

using testing_support::crlf;

const std::string kOptions = crlf("\n------------------------------------"
                                  "\n       115200 bps -- bit 1"
                                  "\n        57600 bps -- hit 2"
                                  "\n        38400 bps -- hit 3"
                                  "\n        19200 bps -- hit 4"
                                  "\n        14400 bps -- hit 5"
                                  "\n         9600 bps -- hit 6"
                                  "\n         4800 bps -- hit 7"
                                  "\n         2400 bps -- hit 8"
                                  "\n         1200 bps -- hit 9"
                                  "\n      No Change   -- hit 0");
const std::string kClear = "\x1b[H\x1b[2J";

class BaudRate : public testing_support::OpenPort {
protected:
    std::string visit(std::string keys)
    {
        std::size_t before = world->screen().size();
        world->keys(keys);
        scopetest::baud_rate();
        return world->screen().substr(before);
    }
};

TEST_F(BaudRate, HeadingShowsTheSpeedInForce)
{
    EXPECT_EQ(visit("1"), kClear + "  Baud Rate (Current = 009600 bps)" + kOptions +
                              crlf("\n\nBaud Rate Changed to 115200 bps") + kClear);
    EXPECT_EQ(visit("5"), kClear + "  Baud Rate (Current = 115200 bps)" + kOptions +
                              crlf("\n\nBaud Rate Changed to 14400 bps") + kClear);
    EXPECT_EQ(visit("0"), kClear + "  Baud Rate (Current = 014400 bps)" + kOptions + kClear);
}

TEST_F(BaudRate, TheConfirmationStaysForASecondAndNoChoiceReturnsAtOnce)
{
    pc::Nanoseconds before = world->now();
    visit("4");
    EXPECT_EQ(world->now() - before, pc::kSecond) << "the confirmation is readable for one second";
    before = world->now();
    visit("0");
    EXPECT_EQ(world->now(), before) << "no choice, no confirmation, no wait";
}

TEST_F(BaudRate, KeysThatAreNoSpeedChangeNothing)
{
    for (std::string keys : {std::string("0"), std::string("q"), std::string("\r"), std::string("\0\x51", 2)}) {
        SCOPED_TRACE(keys);
        visit(keys);
        EXPECT_EQ(scopetest::baud, 12);
        testing_support::inspect(world->machine,
                                 [](const pc::Uart8250& uart, const pc::Pic8259&) { EXPECT_EQ(uart.divisor(), 12); });
    }
    EXPECT_EQ(scopetest::getch(), 0x51) << "a two-code key's second code is left for the menu";
}

struct SpeedRow {
    char key;
    std::uint16_t divisor;
    std::uint32_t speed_bps;
};

class BaudSpeeds : public BaudRate, public ::testing::WithParamInterface<SpeedRow> {};

TEST_P(BaudSpeeds, KeyLoadsItsDivisorAndTheLineFollows)
{
    visit(std::string(1, GetParam().key));
    EXPECT_EQ(scopetest::baud, GetParam().divisor);
    testing_support::inspect(world->machine, [](const pc::Uart8250& uart, const pc::Pic8259&) {
        EXPECT_EQ(uart.divisor(), GetParam().divisor);
        EXPECT_EQ(uart.lcr(), 3) << "8N1 kept";
    });
    scopetest::trans(0x55);
    scopetest::trans(0x55);
    ASSERT_TRUE(wait_sent(2));
    EXPECT_EQ(line->format().speed_bps, GetParam().speed_bps);
    std::vector<pc::Nanoseconds> times = line->sent_times();
    EXPECT_GE(times[1] - times[0], pc::char_time_ns(3, GetParam().divisor)) << "the UART paces at the new speed";
}

INSTANTIATE_TEST_SUITE_P(BaudRate, BaudSpeeds,
                         ::testing::Values(SpeedRow{'1', 1, 115200}, SpeedRow{'2', 2, 57600}, SpeedRow{'3', 3, 38400},
                                           SpeedRow{'4', 6, 19200}, SpeedRow{'5', 8, 14400}, SpeedRow{'6', 12, 9600},
                                           SpeedRow{'7', 24, 4800}, SpeedRow{'8', 48, 2400}, SpeedRow{'9', 96, 1200}),
                         [](const auto& row_info) { return std::to_string(row_info.param.speed_bps); });

} // namespace
