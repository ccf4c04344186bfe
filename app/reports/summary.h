#pragma once
// The summary of a loopback run over several lines, or of any burn-in: one
// row per line, from the line's report entry, for a person to read (a
// script reads the reports). Columns are two or more spaces apart and no
// value holds two spaces in a row, so that `awk -F '  +'` splits them.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

struct SummaryRow {
    const nlohmann::json& entry; // the line's entry in the report
    double seconds;              // how long its run took
};

// Per line: its verdict, each test's verdict, its time.
std::string loopback_summary(const std::vector<SummaryRow>& rows);
// Per line, in 80 columns: its verdict, loopbacks, frames failed, bit error
// rate, slips (bytes missing and extra) and first failure; the other
// counts are in the reports. Figures too wide to fit beside the names are
// narrowed ("-32k +31k"; then the headings wider than their figures: "BER",
// "1st fail"; at last the counts too: "1204k"), and only a name
// too long to fit beside the narrowest row stands on a line of its own,
// the row below it with its name left blank; a line's error stands on
// lines of its own after its row, two spaces in.
std::string burn_in_summary(const std::vector<SummaryRow>& rows);

} // namespace app
