#pragma once
// The summary of a loopback run over several lines, or of any burn-in: one
// row per line, from the line's report entry. Columns are two or more
// spaces apart and no value holds two spaces in a row, so that
// `awk -F '  +'` splits them.
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

struct SummaryRow {
    const nlohmann::json& entry; // the line's entry in the report
    double seconds;              // how long its run took
};

// Per line: its verdict, each test's verdict, its time.
void print_loopback_summary(std::FILE* out, const std::vector<SummaryRow>& rows);
// Per line: its verdict, why it ended, and the burn-in's counts.
void print_burn_in_summary(std::FILE* out, const std::vector<SummaryRow>& rows);

} // namespace app
