// The screen as plain lines: what a log gets of what a terminal would show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/plain_screen.h"

namespace {

class Collected final : public pc::ScreenSink {
public:
    explicit Collected(std::string& into) : m_into(into) {}
    void write(std::string_view bytes) override { m_into += bytes; }

private:
    std::string& m_into;
};

struct PlainRow {
    const char* name;
    std::vector<std::string> writes; // the terminal's bytes, in the pieces the console wrote them
    std::string lines;
    friend void PrintTo(const PlainRow& row, std::ostream* out) { *out << row.name; }
};

class PlainTable : public ::testing::TestWithParam<PlainRow> {};

TEST_P(PlainTable, WritesTheLinesATerminalWouldShow)
{
    std::string lines;
    pc::PlainScreen screen(std::make_unique<Collected>(lines));
    for (const std::string& bytes : GetParam().writes) screen.write(bytes);
    EXPECT_EQ(lines, GetParam().lines) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Plain, PlainTable,
    ::testing::Values(
        PlainRow{"a_line_once_it_ends", {"Test 1", " - PASS", "\r\n", "next"}, "Test 1 - PASS\n"},
        PlainRow{"backspaces_overwrite_in_place",
                 {"Testing .... 00%", "\b\b\b17%", "\b\b\b100% - FAIL\r\n"},
                 "Testing .... 100% - FAIL\n"},
        PlainRow{"a_glyph_is_one_column", {"\xe2\x98\xba\xe2\x98\xbbx\b\b!\r\n"}, "\xe2\x98\xba!x\n"},
        PlainRow{"carriage_return_goes_back", {"abcdef\rXY\r\n"}, "XYcdef\n"},
        PlainRow{"trailing_spaces_dropped", {"a   \r\n"}, "a\n"},
        PlainRow{"tab_to_the_next_stop", {"ab\tc\r\n"}, "ab      c\n"},
        PlainRow{"empty_lines_are_one_between_text", {"\r\n\r\na\r\n\r\n\r\n\r\nb\r\n\r\n"}, "a\n\nb\n"},
        PlainRow{"clearing_drops_the_unended_line", {"a\r\nHit any [Key]", "\x1b[H\x1b[2J", "b\r\n"}, "a\nb\n"},
        PlainRow{"an_escape_split_between_writes", {"a\x1b", "[2", "J\r\n", "b\x1b[H\r\n"}, "b\n"},
        PlainRow{"the_bell_is_dropped", {"x\a\r\n"}, "x\n"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

} // namespace
