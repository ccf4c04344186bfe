/*
 * Holds the program's options as one constant table and derives the lookups and the help text from
 * it. A compile-time check ties each row's place to its id's number, so a lookup by id is a plain
 * index, while a lookup by prefix scans the rows. For help, options_help builds a row's head with
 * long_form, cuts its text into words and has wrapped join them again in lines of bounded width.
 * The speeds named in the help come from the divisor table at the time of the call. Lookups hand
 * out references and pointers into the table itself, so they stay valid for the whole run.
 */
#include "app/option_table.h"

#include <algorithm>
#include <cstddef>

#include "pc/uart8250.h"
#include "serial/baud_rate.h"

namespace app {

namespace {

using enum GoesWith;
using enum Takes;

// clang-format off
constexpr OptionRow kRows[] = {
    {OptionId::line, "line", 0, value, "LINE", anything,
     "the line to drive (see LINE above), also given plainly; a loopback run takes several and tests them all at "
     "once, a row per line"},
    {OptionId::run, "run", 0, value, "loopback", loopback,
     "runs the loopback test alone, with no keyboard, shows its screen and exits 0 for PASS, 1 for FAIL"},
    {OptionId::baud, "baud", 'b', value, "BPS", anything,
     "presets the speed, as the baud-rate screen would (default 9600):", offered_speeds_text},
    {OptionId::report, "report", 0, value, "REPORT", unattended,
     "after a loopback run, a report: json, JSON on standard output (the screen then goes to standard error); FILE "
     "or json:FILE, JSON to FILE; junit:FILE, JUnit XML for CI systems (junit to standard output); html:FILE, a page "
     "to look at: a row per line, failed frames' bytes. May be given more than once"},
    {OptionId::quiet, "quiet", 'q', nothing, "", unattended,
     "no screen output from a loopback run, a monitor or a tap"},
    {OptionId::repeat, "repeat", 0, value, "N", loopback,
     "a burn-in: N loopbacks on every line, with running counts of frames, bytes and bits, and a summary row per "
     "line"},
    {OptionId::for_duration, "for", 0, value, "DURATION", unattended,
     "a burn-in that begins loopbacks for that long: 90s, 10m, 8h (with --repeat too, whichever limit comes first); "
     "a monitor or a tap that runs that long"},
    {OptionId::stop_on_fail, "stop-on-fail", 0, nothing, "", burn_in,
     "a burn-in ends a line's run at its first failed frame"},
    {OptionId::progress, "progress", 0, nothing, "", burn_in,
     "a burn-in's status a line a minute where no status line can stand (a file, a pipe: ten minutes)"},
    {OptionId::no_progress, "no-progress", 0, nothing, "", burn_in,
     "no burn-in status and no first failures, not on a terminal nor in a CI log"},
    {OptionId::rack, "rack", 0, value, "FILE", loopback,
     "a loopback run of the lines a TOML file names, each with its label and speed, and the file's for, repeat, "
     "baud, stop_on_fail and reports; an option given beside it stands over the file's"},
    {OptionId::log, "log", 'l', value, "FILE", anything,
     "every byte in and out, a line per burst: time, > or <, hex; with several lines a folder, a log per line: "
     "FILE/LABEL.log"},
    {OptionId::capture, "capture", 0, value, "FILE", anything,
     "the line's Modbus RTU frames in a pcapng file for Wireshark, a packet a frame (a FIFO shows them live); with "
     "several lines a folder, a capture per line: FILE/LABEL.pcapng"},
    {OptionId::monitor, "monitor", 0, nothing, "", anything,
     "listens to the line and never sends (nothing written, DTR and RTS left as they are): the bus's Modbus RTU "
     "frames as they come, requests paired with answers, the protocol's timing violations; at its end (a key on a "
     "terminal, --for, a signal) a summary per unit, and the JSON report with --report"},
    {OptionId::tap, "tap", 0, value, "APP", anything,
     "joins the line (the device's side) to APP, the application's side, a line as LINE is given (pty:/tmp/ttyV0 "
     "for an application that opens /tmp/ttyV0): what either sends reaches the other at the line's speed, a "
     "character or two later; the Modbus RTU frames both ways as they come, with the side each came from and the "
     "turnaround; a speed the application sets on its pseudo-terminal is followed on both sides; at its end (a key on a terminal, --for, a signal) a summary per unit, and the JSON report with "
     "--report"},
    {OptionId::terminal, "terminal", 't', nothing, "", anything,
     "a terminal on the line, outside the menu: each key typed goes to the line (a line at a time with --tx-end), "
     "what arrives is shown as it comes, in the RX terminal's view; Ctrl-A Ctrl-X quits"},
    {OptionId::rx_view, "rx-view", 0, value, "VIEW", rx_terminal,
     "how the RX terminal shows what arrives: cp437 (the default), hex, or rtu (Modbus RTU frames, their gaps and "
     "CRC checks)"},
    {OptionId::timestamps, "timestamps", 0, value, "wall|delta", rx_terminal,
     "each line of the RX terminal (and each frame of the rtu view) after the time its first byte came: the "
     "wall-clock time (wall) or the time since the line before (delta)"},
    {OptionId::tx_end, "tx-end", 0, value, "END", tx_terminal,
     "what ends a TX terminal line: nul (0x00, the default), cr, lf, crlf or none"},
    {OptionId::list, "list", 'L', optional_value, "wide|json", alone,
     "the serial devices present: USB identity and port, busy (and by whom) or free; --list wide adds driver, names "
     "and links, --list json gives it all as JSON"},
    {OptionId::wait, "wait", 'w', nothing, "", anything,
     "a tty device or server not there at the start is waited for, as a line that has gone is (without it: exit 4)"},
    {OptionId::help, "help", 'h', nothing, "", anything,
     "this text"},
    {OptionId::version, "version", 'V', nothing, "", anything,
     "the program's version"},
};
// clang-format on

// A row's place is its id's, so that each id has its one row.
constexpr bool rows_in_id_order()
{
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        if (kRows[i].id != static_cast<OptionId>(i)) return false;
    }
    // The order check above can't see a row left off the end; this count can. It takes version to
    // be the last id: with version at 22, there must be 23 rows. A new id therefore goes before
    // version, with its row in the same place.
    return std::size(kRows) == static_cast<std::size_t>(OptionId::version) + 1;
}
// A row out of order stops the build here, where option_row would otherwise return another
// option's row without a sign.
static_assert(rows_in_id_order());

constexpr std::size_t kHelpColumn = 17; // where a row's help begins
constexpr std::size_t kWidth = 79;      // a line's characters at most, to fit 80 columns

// Splits at spaces only and drops empty words, so a run of spaces counts as one. "a  b" gives "a",
// then nothing for the second space, then "b". Empty text gives no words.
std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> words;
    while (!text.empty()) {
        // With no space left, find gives npos and the minimum makes the rest of the text the last
        // word. The minimum below does the same for the removal, since end + 1 would then pass the
        // end of the text.
        const std::size_t end = std::min(text.find(' '), text.size());
        if (end > 0) words.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return words;
}

// `words` after `head`, in lines of kWidth at most, each after the first
// indented by `indent`.
std::string wrapped(std::string head, const std::vector<std::string>& words, std::size_t indent)
{
    std::string out = std::move(head);
    // Offset in `out` of the current line's first character, so that out.size() - line_start is
    // the line's length so far, head or indent included.
    std::size_t line_start = 0;
    bool line_has_word = false;
    for (const std::string& word : words) {
        // The 1 is the space before the word. On a line of 77 characters a word of one still fits
        // (79), a word of two makes 80 and moves down. A line without a word yet is never broken,
        // so the first word stays beside the head, and a word too long for any line stands on one
        // and runs over.
        if (line_has_word && out.size() - line_start + 1 + word.size() > kWidth) {
            out += '\n';
            line_start = out.size();
            out.append(indent, ' ');
            // The next word follows the indent directly, with no joining space, which keeps the
            // column straight.
            line_has_word = false;
        }
        if (line_has_word) out += ' ';
        out += word;
        line_has_word = true;
    }
    return out + '\n';
}

// "--baud BPS", "--list [wide|json]".
std::string long_form(const OptionRow& row)
{
    // Only the two kinds that take a value add its name; brackets mark the one that may be left
    // out.
    std::string form = "--" + std::string(row.name);
    if (row.takes == value) form += " " + std::string(row.value_name);
    if (row.takes == optional_value) form += " [" + std::string(row.value_name) + "]";
    return form;
}

} // namespace

// A view of the constant table, not a copy: read_arguments keeps the addresses of its rows in what
// it returns.
std::span<const OptionRow> option_table()
{
    return kRows;
}

// Indexes with no range check: `id` must be one of the enumerators. The row order checked at
// compile time makes the index right.
const OptionRow& option_row(OptionId id)
{
    return kRows[static_cast<std::size_t>(id)];
}

// An empty prefix matches every row, so a caller has to treat it apart, as the option reader does
// before it calls an option ambiguous. "re" gives the rows of report and repeat, in table order; a
// prefix that fits none gives an empty list.
std::vector<const OptionRow*> rows_named_from(std::string_view prefix)
{
    std::vector<const OptionRow*> rows;
    for (const OptionRow& row : kRows) {
        if (row.name.starts_with(prefix)) rows.push_back(&row);
    }
    return rows;
}

std::string_view goes_with_text(GoesWith goes_with)
{
    // The cases without a text are listed rather than left to a default, so that a compiler
    // warning about unhandled enumerators can point here when one is added.
    switch (goes_with) {
    case rx_terminal: return "the menu's RX terminal, not --run loopback";
    case tx_terminal: return "the menu's TX terminal, not --run loopback";
    case loopback: return "--run loopback";
    case unattended: return "--run loopback, --monitor or --tap";
    case burn_in: return "a burn-in: --repeat N or --for DURATION";
    case anything:
    case alone: break;
    }
    return {};
}

std::vector<unsigned> offered_speeds()
{
    std::vector<unsigned> speeds;
    for (std::uint16_t divisor : scopetest::divisors) speeds.push_back(pc::speed_bps(divisor));
    return speeds;
}

std::string offered_speeds_text()
{
    const std::vector<unsigned> speeds = offered_speeds();
    std::string text;
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        // The last speed is joined by " or ", those between by a comma: three speeds read "A, B or
        // C", two read "A or B". A single one gets no separator.
        if (i > 0) text += i + 1 < speeds.size() ? ", " : " or ";
        text += std::to_string(speeds[i]);
    }
    return text;
}

std::string options_help()
{
    std::string help;
    std::vector<std::string> short_forms{"Short forms:"}; // each kept on one line: "-b BPS (--baud),"
    for (const OptionRow& row : kRows) {
        std::string head = long_form(row);
        // Pads the head to the help column if at least two spaces fit. "--report REPORT" has 15
        // characters and just fits, with two spaces. "--list [wide|json]" has 18, so it gets two
        // spaces and its help starts at 20 on the first line; the lines after it still begin at
        // 17.
        head.append(head.size() + 2 <= kHelpColumn ? kHelpColumn - head.size() : 2, ' ');
        std::string text(row.help);
        // Added before the text is cut into words, so that the listed values wrap along with the
        // help.
        if (row.listed) text += " " + row.listed();
        help += wrapped(std::move(head), words_of(text), kHelpColumn);
        if (!row.short_name) continue;
        std::string form = std::string("-") + row.short_name;
        // An optional value is not shown in the short form: list appears as "-L (--list)".
        if (row.takes == value) form += " " + std::string(row.value_name);
        // Goes in as a single element, spaces and all, without passing through words_of; wrapped
        // breaks only between elements, so a form is never split over two lines.
        short_forms.push_back(form + " (--" + std::string(row.name) + "),");
    }
    // Each form ends in a comma; the last one's becomes the full stop that closes the list.
    short_forms.back().back() = '.';
    return help + wrapped("", short_forms, 0);
}

} // namespace app
