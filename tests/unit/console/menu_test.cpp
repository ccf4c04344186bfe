// The main menu and the about screen, run on the stand-in PC.
#include <gtest/gtest.h>

#include <string>

#include "console/program.h"
#include "pc/services.h"
#include "serial/com.h"
#include "support/program_fixture.h"

namespace {

using testing_support::crlf;
using testing_support::ProgramWorld;

const std::string kClear = "\x1b[H\x1b[2J";
const std::string kMenu = kClear + crlf(testing_support::golden_screen("menu"));
const std::string kAbout = kClear + crlf(testing_support::golden_screen("about"));

struct QuitRow {
    const char* name;
    std::string keys;
};

class MenuQuits : public ::testing::TestWithParam<QuitRow> {};

TEST_P(MenuQuits, AfterOneMenuAndDroppedKeys)
{
    ProgramWorld world;
    world.keys(GetParam().keys);
    scopetest::main_menu();
    EXPECT_EQ(world.screen(), kMenu) << "one menu, nothing printed for the keys that are no choice";
}

INSTANTIATE_TEST_SUITE_P(Menu, MenuQuits,
                         ::testing::Values(QuitRow{"upper_q", "Q"}, QuitRow{"lower_q", "q"},
                                           QuitRow{"pgdn_second_code_is_Q", std::string("\0\x51", 2)},
                                           QuitRow{"no_choice_keys_dropped", std::string("90\r\x1b\0\x48x", 7) + "q"}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(Menu, AboutReturnsOnAnyKeyWhichDoesNotReachTheMenu)
{
    ProgramWorld world;
    world.keys("88q"); // the second 8 closes the box; it must not open it again
    scopetest::main_menu();
    EXPECT_EQ(world.screen(), kMenu + kAbout + kMenu);
}

TEST(Menu, AboutBoxLinesAreFramedFortyOneWide)
{
    std::string box = kAbout.substr(kClear.size());
    std::size_t start = 0;
    int framed = 0;
    while (start < box.size()) {
        std::size_t end = box.find("\r\n", start);
        if (end == std::string::npos) end = box.size();
        std::string row = box.substr(start, end - start);
        if (!row.empty() && (row[0] == '|' || row[0] == '-')) {
            EXPECT_EQ(row.size(), 41u) << row;
            ++framed;
        }
        start = end + 2;
    }
    EXPECT_EQ(framed, 9);
    EXPECT_EQ(kAbout.find("22/02/2002") - kAbout.rfind("\n", kAbout.find("22/02/2002")), 17u)
        << "the date begins at the 17th character";
}

TEST(Menu, MainOpensThePortRunsTheMenuAndClosesIt)
{
    ProgramWorld world;
    pc::InterruptHandler before = pc::getvect(0x0C);
    world.keys("q");
    scopetest::main();
    EXPECT_EQ(pc::getvect(0x0C), before);
    EXPECT_EQ(world.screen(), kClear + kMenu);
}

} // namespace
