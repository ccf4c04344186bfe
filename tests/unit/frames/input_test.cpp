// Hex byte entry over a scripted keyboard: the value, the refusals, and
// what each entry leaves in the standard input for the next reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frames/input.h"
#include "support/program_fixture.h"

namespace {

using testing_support::ProgramWorld;

constexpr char kCtrlZ = 26;
const std::string kError = "Error, try again (2 HEX digits eg 01)   : ";

struct EntryRow {
    const char* name;
    std::string keys;
    std::uint16_t value;
    int refusals;
    std::string left; // what stays unread in standard input
};

class HexEntry : public ::testing::TestWithParam<EntryRow> {};

TEST_P(HexEntry, GivesTheValueRefusesWithBeepAndLeavesTheRest)
{
    const EntryRow& row = GetParam();
    ProgramWorld world;
    world.keys(row.keys);
    std::uint16_t temp = 0x1234;
    scopetest::INPUT(&temp);
    std::string screen = world.screen();
    EXPECT_EQ(temp, row.value);
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\a'), row.refusals) << "one beep per refusal";
    std::size_t errors = 0;
    for (std::size_t at = screen.find(kError); at != std::string::npos; at = screen.find(kError, at + 1)) ++errors;
    EXPECT_EQ(errors, static_cast<std::size_t>(row.refusals)) << "one error text per refusal";
    EXPECT_EQ(std::string(world.console.standard_input().pending()), row.left);
}

INSTANTIATE_TEST_SUITE_P(
    Input, HexEntry,
    ::testing::Values(
        EntryRow{"DF", "DF\r", 0xDF, 0, ""}, EntryRow{"df", "df\r", 0xDF, 0, ""}, EntryRow{"Df", "Df\r", 0xDF, 0, ""},
        EntryRow{"dF", "dF\r", 0xDF, 0, ""}, EntryRow{"one_digit", "1\r", 0x01, 0, ""},
        EntryRow{"two_digits", "01\r", 0x01, 0, ""}, EntryRow{"leading_blanks", "   7f\r", 0x7F, 0, ""},
        EntryRow{"empty_lines_skipped", "\r\r0A\r", 0x0A, 0, ""},
        EntryRow{"third_digit_refused", "123\r45\r", 0x45, 1, ""}, EntryRow{"G1_refused", "G1\r05\r", 0x05, 1, ""},
        EntryRow{"xy_refused", "xy 01\r02\r", 0x02, 1, ""}, EntryRow{"plus_sign", "+5\r", 0x0005, 0, ""},
        EntryRow{"minus_sign", "-5\r", 0xFFFB, 0, ""}, EntryRow{"0x_alone_is_zero", "0x\r", 0x0000, 0, ""},
        EntryRow{"0x5_refused", "0x5\r09\r", 0x09, 1, ""},
        EntryRow{"blank_then_more_stays", "05 07\r", 0x05, 0, "07\n"},
        EntryRow{"tab_then_more_stays", "05\t07 08\r", 0x05, 0, "07 08\n"},
        EntryRow{"end_of_input_first", std::string(1, kCtrlZ), 0x1234, 0, ""},
        EntryRow{"refused_value_stays_at_end_of_input", "123" + std::string(1, kCtrlZ), 0x12, 1, ""},
        EntryRow{"value_then_end_of_input_is_refused", "05" + std::string(1, kCtrlZ), 0x05, 1, ""}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(Input, AfterEndOfInputEveryEntryReturnsAtOnceWithNoNewValue)
{
    ProgramWorld world;
    world.keys({kCtrlZ, '0', '5', '\r'}); // what follows Ctrl-Z is never read as input
    std::uint16_t temp = 0x42;
    for (int i = 0; i < 3; ++i) scopetest::INPUT(&temp);
    EXPECT_EQ(temp, 0x42);
    EXPECT_EQ(world.screen().find('\a'), std::string::npos);
}

TEST(Input, TypedLineIsEchoedAndBackspaceEdits)
{
    ProgramWorld world;
    world.keys("0G\b1\r"); // Backspace reaches the console as code 8
    std::uint16_t temp = 0;
    scopetest::INPUT(&temp);
    EXPECT_EQ(temp, 0x01);
    EXPECT_EQ(world.screen(), "0G\b \b1\r\n");
}

} // namespace
