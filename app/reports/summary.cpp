#include "app/reports/summary.h"

#include <algorithm>
#include <string>

#include "app/reports/report.h"

namespace app {

namespace {

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string rate_text(const nlohmann::json& rate)
{
    if (!rate.is_number()) return "-";
    if (rate.get<double>() == 0) return "0";
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", rate.get<double>());
    return text;
}

// The time of day of an ISO 8601 time, or - for none.
std::string time_of_day(const nlohmann::json& when)
{
    return when.is_string() ? when.get<std::string>().substr(11, 8) : "-";
}

std::vector<std::string> burn_in_cells(const SummaryRow& row)
{
    const auto& e = row.entry;
    std::vector<std::string> cells = {shown_name(e), e["verdict"]};
    if (!e.contains("burn_in")) {
        cells.resize(15, "-");
        cells.push_back(seconds_text(row.seconds));
        return cells;
    }
    const auto& b = e["burn_in"];
    cells.push_back(b["ended_by"]);
    for (const char* count : {"loopbacks", "frames_passed", "frames_failed", "bytes_sent", "bytes_received",
                              "bytes_differing", "bits_differing", "bytes_missing", "bytes_extra"})
        cells.push_back(std::to_string(b[count].get<std::uint64_t>()));
    cells.push_back(rate_text(b["bit_error_rate"]));
    cells.push_back(time_of_day(b["first_failure"]));
    cells.push_back(time_of_day(b["last_failure"]));
    cells.push_back(seconds_text(row.seconds));
    return cells;
}

std::vector<std::string> loopback_cells(const SummaryRow& row)
{
    const auto& e = row.entry;
    std::vector<std::string> cells = {shown_name(e), e["verdict"], "-", "-", "-"};
    for (std::size_t t = 0; t < 3 && t < e["tests"].size(); ++t) cells[2 + t] = e["tests"][t]["verdict"];
    cells.push_back(seconds_text(row.seconds));
    return cells;
}

// The heading and a row of cells per line, each column as wide as its
// widest cell, and after a row its line's error, if any.
void print_table(std::FILE* out, std::vector<std::string> heading, const std::vector<SummaryRow>& rows,
                 std::vector<std::string> (*cells_of)(const SummaryRow&))
{
    std::vector<std::vector<std::string>> table = {std::move(heading)};
    for (const SummaryRow& row : rows) table.push_back(cells_of(row));
    std::vector<std::size_t> widths(table[0].size(), 0);
    for (const auto& cells : table) {
        for (std::size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], cells[c].size());
    }
    for (std::size_t r = 0; r < table.size(); ++r) {
        std::string text;
        for (std::size_t c = 0; c < table[r].size(); ++c) {
            if (c > 0) text += "  ";
            text += table[r][c];
            if (c + 1 < table[r].size()) text.append(widths[c] - table[r][c].size(), ' ');
        }
        if (r > 0 && rows[r - 1].entry["error"].is_string())
            text += "  " + rows[r - 1].entry["error"].get<std::string>();
        std::fprintf(out, "%s\n", text.c_str());
    }
    std::fflush(out);
}

} // namespace

void print_loopback_summary(std::FILE* out, const std::vector<SummaryRow>& rows)
{
    print_table(out, {"line", "verdict", "test 1", "test 2", "test 3", "time"}, rows, loopback_cells);
}

void print_burn_in_summary(std::FILE* out, const std::vector<SummaryRow>& rows)
{
    print_table(out,
                {"line", "verdict", "ended by", "loopbacks", "frames passed", "frames failed", "bytes sent", "received",
                 "differing", "bits differing", "missing", "extra", "bit error rate", "first failure", "last failure",
                 "time"},
                rows, burn_in_cells);
}

} // namespace app
