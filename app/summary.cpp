#include "app/summary.h"

#include <algorithm>
#include <string>

namespace app {

void print_loopback_summary(std::FILE* out, const std::vector<SummaryRow>& rows)
{
    std::size_t width = 4;
    for (const SummaryRow& row : rows) width = std::max(width, row.entry["line"].get<std::string>().size());
    std::fprintf(out, "%-*s  %-7s  %-6s  %-6s  %-6s  %s\n", static_cast<int>(width), "line", "verdict", "test 1",
                 "test 2", "test 3", "time");
    for (const SummaryRow& row : rows) {
        const auto& e = row.entry;
        std::string tests[3] = {"-", "-", "-"};
        for (std::size_t t = 0; t < 3 && t < e["tests"].size(); ++t) tests[t] = e["tests"][t]["verdict"];
        std::string line = e["line"];
        std::string verdict = e["verdict"];
        std::fprintf(out, "%-*s  %-7s  %-6s  %-6s  %-6s  %.2f s", static_cast<int>(width), line.c_str(),
                     verdict.c_str(), tests[0].c_str(), tests[1].c_str(), tests[2].c_str(), row.seconds);
        if (e["error"].is_string()) std::fprintf(out, "  %s", e["error"].get<std::string>().c_str());
        std::fputc('\n', out);
    }
    std::fflush(out);
}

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
    std::vector<std::string> cells = {e["line"], e["verdict"]};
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

} // namespace

void print_burn_in_summary(std::FILE* out, const std::vector<SummaryRow>& rows)
{
    std::vector<std::vector<std::string>> table = {
        {"line", "verdict", "ended by", "loopbacks", "frames passed", "frames failed", "bytes sent", "received",
         "differing", "bits differing", "missing", "extra", "bit error rate", "first failure", "last failure", "time"}};
    for (const SummaryRow& row : rows) table.push_back(burn_in_cells(row));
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

} // namespace app
