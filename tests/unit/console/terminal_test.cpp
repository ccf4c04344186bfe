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

// A line end other than the NUL goes out whole, the typed text cut short
// enough for it within the 249 bytes the screen sends; the NUL falls off a
// line of 249 characters, as it always did.
TEST(TxTerminal, EndsTheLineAsSet)
{
    using Bytes = std::vector<std::uint8_t>;
    const auto typed = [](std::size_t n, Bytes end) {
        Bytes b(n, 'a');
        b.insert(b.end(), end.begin(), end.end());
        return b;
    };
    struct Row {
        std::string end;
        std::string line;
        Bytes sent;
    };
    const Row rows[] = {
        {std::string(1, '\0'), "abc", {'a', 'b', 'c', 0x00}},
        {"\r", "abc", {'a', 'b', 'c', '\r'}},
        {"\n", "abc", {'a', 'b', 'c', '\n'}},
        {"\r\n", "abc", {'a', 'b', 'c', '\r', '\n'}},
        {"", "abc", {'a', 'b', 'c'}},
        {"\r\n", "", {'\r', '\n'}},
        {std::string(1, '\0'), std::string(249, 'a'), typed(249, {})},
        {"\r", std::string(249, 'a'), typed(248, {'\r'})},
        {"\r\n", std::string(260, 'a'), typed(247, {'\r', '\n'})},
        {"\r\n", std::string(247, 'a'), typed(247, {'\r', '\n'})},
        {"", std::string(260, 'a'), typed(249, {})},
    };
    for (const Row& row : rows) {
        auto scripted = std::make_unique<testing_support::ScriptedLine>();
        testing_support::ScriptedLine& far = *scripted;
        testing_support::PortWorld port(std::move(scripted));
        port.world.console.standard_input().set_line_end(row.end);
        port.world.keys(row.line + "\r");
        port.world.keys_when_shown("Message send..", "x");
        scopetest::test_TX();
        port.world.run_for(500 * testing_support::kMs);
        EXPECT_EQ(far.sent(), row.sent) << row.line.size() << " characters, line end of " << row.end.size();
    }
}

} // namespace
