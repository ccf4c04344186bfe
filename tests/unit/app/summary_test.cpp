// A burn-in's summary rows in 80 columns: figures too wide are narrowed
// before any name leaves its row, and only a name too long for the
// narrowest figures stands on a line of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/reports/report.h"
#include "app/reports/summary.h"

namespace {

// A line's entry as a burn-in's report gives it.
nlohmann::json entry(const std::string& label, std::uint64_t failed, std::uint64_t missing, std::uint64_t extra,
                     std::uint64_t loopbacks = 443)
{
    // Each loopback stands for three frames of 514 bytes, so `failed` must not exceed 3 *
    // loopbacks: the subtraction for the passed frames is unsigned and would wrap. 318 failed in
    // 106 loopbacks is just at that limit, with no frame passed.
    app::BurnInCounts counts;
    counts.loopbacks = loopbacks;
    counts.frames_failed = failed;
    counts.frames_passed = 3 * loopbacks - failed;
    counts.bytes_missing = missing, counts.bytes_extra = extra;
    // One differing bit for each failed frame makes the expected rate easy to work out: 327 failed
    // in 109 loopbacks is 327 / (514 * 3 * 109 * 8) = 2.43e-04. The missing and extra bytes show
    // in the slips and leave the rate alone.
    counts.bytes_compared = 514 * 3 * loopbacks, counts.bits_differing = failed;
    app::Options options;
    options.for_seconds = 60;
    const std::string t = "2027-01-03T18:14:19.772+00:00";
    return app::labelled(
        app::burn_in_entry("sim:wire", 115200, t, t, options, {counts, 60 * pc::kSecond, app::BurnInEnd::duration}),
        label);
}

std::vector<std::string> lines_of(const std::string& text)
{
    // getline gives no empty line after a closing newline, so the number of lines is the heading
    // and the rows, whether or not the text ends in one.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string summary_of(const std::vector<nlohmann::json>& entries)
{
    std::vector<app::SummaryRow> rows;
    for (const auto& e : entries) rows.push_back({e, 60});
    return app::burn_in_summary(rows);
}

TEST(BurnInSummary, EightLabelledLinesKeepTheirRowsTheirSlipsNarrowed)
{
    std::vector<nlohmann::json> entries;
    for (int bay = 1; bay <= 2; ++bay) {
        for (int port = 1; port <= 4; ++port)
            entries.push_back(entry("bay" + std::to_string(bay) + "-port" + std::to_string(port), 0, 0, 0));
    }
    entries[1] = entry("bay1-port2", 512, 0, 0);
    entries[3] = entry("bay1-port4", 187, 287, 0, 98);
    entries[5] = entry("bay2-port2", 327, 32027, 31504, 109);
    const std::vector<std::string> lines = lines_of(summary_of(entries));
    ASSERT_EQ(lines.size(), 9u) << summary_of(entries);
    // With its slips in full (-32027 +31504) the widest row would take 84 columns; as -32k +31k it
    // takes exactly 80, so the headings keep their long forms. Thousands are cut off, not rounded:
    // 31504 is 31k.
    EXPECT_EQ(lines[0], "line        verdict  loopbacks  failed  bit error rate  slips      first failure");
    EXPECT_EQ(lines[6], "bay2-port2  FAIL     109        327     2.43e-04        -32k +31k  -");
    EXPECT_EQ(lines[4], "bay1-port4  FAIL     98         187     1.55e-04        -287 +0    -")
        << "only the slips narrowed";
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

TEST(BurnInSummary, AStallsSlipsOfSixDigitsKeepTenCharacterLabelsOnTheirRows)
{
    std::vector<nlohmann::json> entries;
    for (int port = 1; port <= 4; ++port) entries.push_back(entry("bay2-port" + std::to_string(port), 0, 0, 0));
    entries[1] = entry("bay2-port2", 318, 134720, 134270, 106);
    const std::vector<std::string> lines = lines_of(summary_of(entries));
    // Even as -134k +134k the slips leave the table 82 columns wide, so the two long headings take
    // their short forms and it comes to 71. The slips stay narrowed, though in full they would
    // then fit in 75.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "line        verdict  loopbacks  failed  BER       slips        1st fail",
                         "bay2-port1  PASS     443        0       0         0            -",
                         "bay2-port2  FAIL     106        318     2.43e-04  -134k +134k  -",
                         "bay2-port3  PASS     443        0       0         0            -",
                         "bay2-port4  PASS     443        0       0         0            -",
                     }))
        << "the headings wider than their figures narrowed last";
}

TEST(BurnInSummary, FiguresAsTheyAreWhereTheyFitAndANameApartOnlyWhenItIsTooLong)
{
    // At 62 characters this name leaves 18 columns, too few for even the narrowest figures. It
    // does not widen the name column either, which stays as wide as bay1-port1.
    const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    struct Row {
        const char* what;
        std::vector<nlohmann::json> entries;
        std::vector<std::string> lines;
    };
    // The steps are slips, headings, counts, then the name, each taken only if the table is still
    // wider than 80. In the third case the narrowed slips leave 81 columns and the short headings
    // bring that to 70, so the counts stay whole. In the fourth the same two steps leave 82, so
    // 98765432109 becomes 98G and 1204567 becomes 1204k, for 79.
    const Row rows[] = {
        {"short names: the slips as they are",
         {entry("bay1", 12, 32027, 31504)},
         {"line  verdict  loopbacks  failed  bit error rate  slips          first failure",
          "bay1  FAIL     443        12      2.20e-06        -32027 +31504  -"}},
        {"a long name apart, the others on their rows with figures as they are",
         {entry("bay1-port1", 0, 0, 0), entry(by_id, 3, 12, 0)},
         {"line        verdict  loopbacks  failed  bit error rate  slips   first failure",
          "bay1-port1  PASS     443        0       0               0       -", by_id,
          "            FAIL     443        3       5.49e-07        -12 +0  -"}},
        {"the headings wider than their figures narrowed before a count",
         {entry("bay1-p", 1204567, 1204567, 30000, 98765432109)},
         {"line    verdict  loopbacks    failed   BER       slips        1st fail",
          "bay1-p  FAIL     98765432109  1204567  9.89e-10  -1204k +30k  -"}},
        {"every count narrowed before a name leaves its row",
         {entry("bay1-port1-shelf-a", 1204567, 1204567, 30000, 98765432109)},
         {"line                verdict  loopbacks  failed  BER       slips        1st fail",
          "bay1-port1-shelf-a  FAIL     98G        1204k   9.89e-10  -1204k +30k  -"}},
    };
    for (const Row& row : rows) {
        const std::vector<std::string> lines = lines_of(summary_of(row.entries));
        EXPECT_EQ(lines, row.lines) << row.what;
        for (const std::string& line : lines) EXPECT_LE(line.size(), line == by_id ? by_id.size() : 80u) << line;
    }
}

} // namespace
