#include "app/reports/summary.h"

#include <algorithm>
#include <string>

#include "app/reports/report.h"
#include "app/text/terminal_text.h"
#include "app/text/wrapping.h"
#include "selftest/looptest.h"

namespace app {

namespace {

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// The time of day of an ISO 8601 time, or - for none.
std::string time_of_day(const nlohmann::json& when)
{
    return when.is_string() ? when.get<std::string>().substr(11, 8) : "-";
}

// How far a burn-in's row is narrowed to fit: not at all, the slips, the
// two headings wider than their figures, and at last every count.
enum class Narrowed { none, slips, headings, counts };

// A count in at most four digits and a unit: 31504 -> "31k", 2500000 ->
// "2M"; below 10000 as it is. Rounded down, as a count so far is.
std::string narrow_count(std::uint64_t n)
{
    static constexpr const char* kUnits[] = {"", "k", "M", "G", "T"};
    std::size_t unit = 0;
    for (; n >= 10000 && unit + 1 < std::size(kUnits); ++unit) n /= 1000;
    return std::to_string(n) + kUnits[unit];
}

std::string count_text(std::uint64_t n, bool narrow)
{
    return narrow ? narrow_count(n) : std::to_string(n);
}

// A burn-in's bytes missing and extra.
std::string burn_in_slips(const nlohmann::json& b, bool narrow)
{
    const auto missing = b["bytes_missing"].get<std::uint64_t>(), extra = b["bytes_extra"].get<std::uint64_t>();
    if (!narrow || (missing == 0 && extra == 0)) return slips_text(missing, extra);
    return "-" + narrow_count(missing) + " +" + narrow_count(extra);
}

// The line's cells but its name.
std::vector<std::string> burn_in_cells(const SummaryRow& row, Narrowed narrowed)
{
    const auto& e = row.entry;
    std::vector<std::string> cells = {e["verdict"]};
    if (!e.contains("burn_in")) {
        cells.resize(6, "-");
        return cells;
    }
    const auto& b = e["burn_in"];
    const bool counts = narrowed == Narrowed::counts;
    cells.push_back(count_text(b["loopbacks"].get<std::uint64_t>(), counts));
    cells.push_back(count_text(b["frames_failed"].get<std::uint64_t>(), counts));
    cells.push_back(rate_text(b["bit_error_rate"]));
    cells.push_back(burn_in_slips(b, narrowed != Narrowed::none));
    cells.push_back(time_of_day(b["first_failure"]));
    return cells;
}

std::vector<std::string> loopback_cells(const SummaryRow& row)
{
    const auto& e = row.entry;
    std::vector<std::string> cells = {terminal_safe(shown_name(e)), e["verdict"]};
    for (std::size_t t = 0; t < std::size(scopetest::PATTERN_NAMES); ++t)
        cells.push_back(t < e["tests"].size() ? e["tests"][t]["verdict"] : "-");
    cells.push_back(seconds_text(row.seconds));
    return cells;
}

// The heading and a row of cells per line, each column as wide as its
// widest cell, and after a row its line's error, if any.
std::string table_text(std::vector<std::string> heading, const std::vector<SummaryRow>& rows,
                       std::vector<std::string> (*cells_of)(const SummaryRow&))
{
    std::string out;
    std::vector<std::vector<std::string>> table = {std::move(heading)};
    for (const SummaryRow& row : rows) table.push_back(cells_of(row));
    std::vector<std::size_t> widths(table[0].size(), 0);
    for (const auto& cells : table) {
        for (std::size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], columns_of(cells[c]));
    }
    for (std::size_t r = 0; r < table.size(); ++r) {
        std::string text;
        for (std::size_t c = 0; c < table[r].size(); ++c) {
            if (c > 0) text += "  ";
            text += table[r][c];
            if (c + 1 < table[r].size()) text.append(widths[c] - columns_of(table[r][c]), ' ');
        }
        if (r > 0 && rows[r - 1].entry["error"].is_string())
            text += "  " + terminal_safe(rows[r - 1].entry["error"].get<std::string>());
        out += text + "\n";
    }
    return out;
}

} // namespace

std::string loopback_summary(const std::vector<SummaryRow>& rows)
{
    return table_text({"line", "verdict", "test 1", "test 2", "test 3", "time"}, rows, loopback_cells);
}

std::string burn_in_summary(const std::vector<SummaryRow>& rows)
{
    constexpr std::size_t kWidth = 80; // a terminal's, which a row never passes
    struct Table {
        std::vector<std::vector<std::string>> cells; // the heading's, then a row's per line
        std::vector<std::size_t> widths;
        std::size_t columns = 0; // of the cells but the name's, with the spaces before each
    };
    auto table_of = [&rows](Narrowed narrowed) {
        Table t;
        const bool headings = narrowed >= Narrowed::headings;
        t.cells = {{"verdict", "loopbacks", "failed", headings ? "BER" : "bit error rate", "slips",
                    headings ? "1st fail" : "first failure"}};
        for (const SummaryRow& row : rows) t.cells.push_back(burn_in_cells(row, narrowed));
        t.widths.assign(t.cells[0].size(), 0);
        for (const auto& cells : t.cells) {
            for (std::size_t c = 0; c < cells.size(); ++c) t.widths[c] = std::max(t.widths[c], cells[c].size());
        }
        for (std::size_t width : t.widths) t.columns += 2 + width;
        return t;
    };
    // A name stands on a line of its own, its row below it, only when it is
    // too long to fit beside the narrowest row; the line column is as wide
    // as the other names, and the row is narrowed as little as lets it fit
    // beside it.
    const std::size_t narrowest = table_of(Narrowed::counts).columns;
    std::size_t name_width = 4; // "line"
    for (const SummaryRow& row : rows) {
        const std::size_t length = columns_of(terminal_safe(shown_name(row.entry)));
        if (length + narrowest <= kWidth) name_width = std::max(name_width, length);
    }
    Table table;
    for (Narrowed narrowed : {Narrowed::none, Narrowed::slips, Narrowed::headings, Narrowed::counts}) {
        table = table_of(narrowed);
        if (name_width + table.columns <= kWidth) break;
    }
    std::string out;
    auto print_row = [&](const std::string& name, const std::vector<std::string>& cells) {
        std::string text = name;
        text.append(name_width - columns_of(name), ' ');
        for (std::size_t c = 0; c < cells.size(); ++c) {
            text += "  " + cells[c];
            if (c + 1 < cells.size()) text.append(table.widths[c] - cells[c].size(), ' ');
        }
        out += text + "\n";
    };
    print_row("line", table.cells[0]);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& e = rows[r].entry;
        const std::string name = terminal_safe(shown_name(e));
        const bool apart = columns_of(name) > name_width;
        if (apart) out += name + "\n";
        print_row(apart ? "" : name, table.cells[r + 1]);
        if (e["error"].is_string())
            out += wrapped(terminal_safe(e["error"].get<std::string>()), kWidth, "  ", "  ") + "\n";
    }
    return out;
}

} // namespace app
