// The RX and TX terminals on the stand-in PC with a scripted far end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "program/screens.h"
#include "serial/com.h"
#include "support/program_fixture.h"

namespace {

using testing_support::crlf;
using testing_support::ProgramWorld;

class Terminal : public testing_support::OpenPort {};

const std::string kRxHeading = crlf(testing_support::golden_screen("rx_heading"));
const std::string kAborted = crlf("\nOperation Aborted by User !!!!!!!! \n");

TEST_F(Terminal, RxShowsWhatArrivedBeforeItOldestFirstAndLeavesTheKey)
{
    std::string earlier = "hello\r\nworld"; // arrived while the menu was shown
    arrive({earlier.begin(), earlier.end()});
    world->keys_when_shown("world", "8");
    scopetest::test_RX();
    EXPECT_EQ(world->screen(), kRxHeading + "hello\r\r\nworld" + kAborted);
    EXPECT_EQ(scopetest::getch(), '8') << "the key that stopped the terminal is the menu's next choice";
}

TEST_F(Terminal, TxSendsTheLineAndItsNulThenWatchesTheAnswer)
{
    world->keys("abc\r");
    line->arrive_at(world->now(), {'o', 'k'}); // the answer, which waits in the ring
    world->keys_when_shown("ok", "x");
    scopetest::test_TX();
    ASSERT_TRUE(wait_sent(4));
    EXPECT_EQ(line->sent(), (std::vector<std::uint8_t>{0x61, 0x62, 0x63, 0x00}));
    std::string screen = world->screen();
    EXPECT_NE(screen.find(crlf("\n\nSending Messaging: -\n") + "abc " + crlf("\n\nMessage send..")), std::string::npos)
        << "each byte echoed, the NUL as a blank";
    EXPECT_NE(screen.find(kRxHeading + "ok" + kAborted), std::string::npos) << "then the RX terminal shows the answer";
}

} // namespace
