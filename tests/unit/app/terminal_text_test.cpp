// A name where a terminal shows it: what acts on the terminal is '?', what
// is written (UTF-8) stands; its columns, cut whole; and text in lines of
// a width, broken at spaces.
#include <gtest/gtest.h>

#include <string>

#include "app/progress/status_text.h"
#include "app/text/terminal_text.h"
#include "app/text/wrapping.h"

namespace {

TEST(TerminalText, WhatActsOnTheTerminalIsAQuestionMarkWhatIsWrittenStands)
{
    struct Row {
        const char* what;
        std::string name;
        std::string shown;
    };
    // Some literals are split because a hex escape takes every hex digit after it: "\xbc" followed
    // directly by "fstand" would swallow the f. A valid character that is replaced gives one '?'
    // whatever its length in bytes, so the three bytes of the right-to-left override give one;
    // bytes that form no character give one each, so the sequence cut short gives two.
    const Row rows[] = {
        {"plain", "bay1-port2", "bay1-port2"},
        {"UTF-8 as written",
         "Pr\xc3\xbc"
         "fstand-1 \xe2\x82\xac \xf0\x9f\x98\x80",
         "Pr\xc3\xbc"
         "fstand-1 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a screen cleared", "\x1b[2J\x1b[Hbay", "?[2J?[Hbay"},
        {"the window's title set",
         "\x1b]0;pwned\x07"
         "bay",
         "?]0;pwned?bay"},
        {"a row of its own", "bay\r\nFAKE  PASS", "bay??FAKE  PASS"},
        {"tab, backspace, DEL", "a\tb\bc\x7f", "a?b?c?"},
        {"a C1 control as UTF-8 (CSI)",
         "a\xc2\x9b"
         "2Jb",
         "a?2Jb"},
        {"right-to-left override", "bay1\xe2\x80\xaeport2", "bay1?port2"},
        {"left-to-right and right-to-left marks",
         "a\xe2\x80\x8e"
         "b\xe2\x80\x8f"
         "c\xd8\x9c",
         "a?b?c?"},
        {"embeddings and isolates",
         "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9x", "???????x"},
        {"a byte that is no UTF-8", "pty:adapter\xff", "pty:adapter?"},
        {"a sequence cut short", "ok\xe2\x82", "ok??"},
    };
    for (const Row& row : rows) EXPECT_EQ(app::terminal_safe(row.name), row.shown) << row.what;
}

TEST(TerminalText, ColumnsAreCharactersAndNoneIsCut)
{
    const std::string name = "Pr\xc3\xbc"
                             "fstand-\xe2\x82\xac";
    // The name is 14 bytes but 11 columns: the u with its dots takes two bytes and the euro sign
    // three. Its first three columns are therefore four bytes, and asking for more columns than
    // there are gives the whole name.
    EXPECT_EQ(app::columns_of(name), 11u);
    EXPECT_EQ(app::first_columns(name, 3), "Pr\xc3\xbc");
    EXPECT_EQ(app::last_columns(name, 2), "-\xe2\x82\xac");
    EXPECT_EQ(app::last_columns(name, 20), name);
    // The status line cuts a long name in its middle, never inside a character.
    const std::string long_name = "Pr\xc3\xbc"
                                  "fstand-1-\xc3\xa4\xc3\xb6\xc3\xbc-Schrank-7";
    // Of the 36 columns, 19 go to the time, the loopbacks and the spaces after them, and 9 to " 2
    // failed". That leaves 8 for the name: its first four characters, the '~' and its last three.
    const std::string text = app::status_text(0, {}, {{long_name, {0, 2, app::LineProgress::State::running}}}, 36);
    EXPECT_EQ(text, "0:00  0 loopbacks  Pr\xc3\xbc"
                    "f~k-7 2 failed");
    // A width of 0 sets no limit, so the name is not cut.
    EXPECT_EQ(app::status_text(0, {},
                               {{"Pr\xc3\xbc"
                                 "fstand-1",
                                 {0, 0, app::LineProgress::State::running}}},
                               0),
              "0:00  0 loopbacks  Pr\xc3\xbc"
              "fstand-1 0 failed")
        << "as written, not Pr??fstand-1";
}

TEST(Wrapping, LinesOfAWidthBrokenAtSpaces)
{
    struct Row {
        const char* what;
        std::string text;
        std::size_t width;
        std::string lines;
    };
    // The width counts the indent and may be filled to the last column. At 30, "  first difference
    // at byte" takes 26 and " 300:" would make it 31, so the line breaks there; the second line,
    // with its indent of four, is exactly 30. In the last case 2 + 4 + 1 + 2 columns just fill the
    // 9, though they are 15 bytes.
    const Row rows[] = {
        {"fits", "nothing came back", 80, "  nothing came back"},
        {"broken at a space", "first difference at byte 300: sent D2, came back 88", 30,
         "  first difference at byte\n    300: sent D2, came back 88"},
        {"a word wider than the width stands whole", "open /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI: gone",
         30, "  open\n    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI:\n    gone"},
        {"columns, not bytes", "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4 \xc3\xb6\xc3\xb6", 9,
         "  \xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4 \xc3\xb6\xc3\xb6"},
    };
    // The first indent is for the first line alone; the deeper one marks each line that continues
    // it.
    for (const Row& row : rows) EXPECT_EQ(app::wrapped(row.text, row.width, "  ", "    "), row.lines) << row.what;
}

} // namespace
