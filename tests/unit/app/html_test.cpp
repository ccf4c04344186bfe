// The HTML page carries the user's text (a rack file's label, a line's
// name, an error that names it) as text: each character HTML gives a
// meaning to is escaped wherever the page shows it, so a label cannot open
// a tag, end an attribute or spell an entity.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/reports/html.h"
#include "app/reports/report.h"
#include "app/results/loopback_records.h"

namespace {

TEST(HtmlPage, ShowsTheUsersTextAsTextWhereverItStands)
{
    const std::string label = "<script>alert(\"bay 1\")</script> R&amp;D";
    const std::string line = "sim:wire?flip=0.01&seed=7\"><b>";
    const std::string error = "open <pty> & \"it\": gone";
    app::LoopbackRecords records;
    records.test_done({.test = 1, .pattern = "ramp", .result = 1, .sent = 514});
    const std::string t = "2026-12-24T10:00:00.000+00:00";
    const std::string page = app::html_text(app::report_document(
        nlohmann::json::array({app::labelled(app::tested_entry(line, 9600, t, t, records, error), label)})));

    const std::string shown_label = "&lt;script&gt;alert(&quot;bay 1&quot;)&lt;/script&gt; R&amp;amp;D";
    const std::string shown_line = "sim:wire?flip=0.01&amp;seed=7&quot;&gt;&lt;b&gt;";
    const std::string shown_error = "open &lt;pty&gt; &amp; &quot;it&quot;: gone";
    struct Place {
        const char* name;
        std::string text;
    };
    const Place places[] = {
        {"the row's line", "<tr class=\"line\" data-line=\"" + shown_line + "\">"},
        {"the name cell, the device beside it",
         "<td class=\"name\">" + shown_label + "</td><td class=\"device\">" + shown_line + "</td>"},
        {"the error's row", "<td colspan=\"9\">" + shown_error + "</td>"},
        {"the failed frame's section", "<section class=\"details\" data-line=\"" + shown_line + "\"><h2>" +
                                           shown_label + " <span class=\"device\">" + shown_line + "</span></h2>"},
    };
    for (const Place& place : places) EXPECT_NE(page.find(place.text), std::string::npos) << place.name << "\n" << page;
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
}

// A burn-in's chart: every bar within the axis, the last one too when its
// bucket began just before the run ended (a bar is at least half a pixel
// wide, which took it past the end).
TEST(HtmlPage, TheChartsBarsStayWithinItsAxis)
{
    const std::string t = "2026-12-24T10:00:00.000+00:00";
    nlohmann::json entry = app::tested_entry("sim:wire", 9600, t, t, app::LoopbackRecords{}, "");
    entry["burn_in"] = {{"loopbacks", 6},
                        {"frames_failed", 3},
                        {"frames_cut_short", 0},
                        {"bytes_sent", 9252},
                        {"bytes_received", 9252},
                        {"bit_error_rate", 0.001},
                        {"bytes_missing", 0},
                        {"bytes_extra", 0},
                        {"first_failed_frame", nullptr},
                        {"elapsed_s", 5.0004}, // the last bucket began 0.05 pixels before the end
                        {"failures_over_time", {{"bucket_s", 1.0}, {"frames_failed", {1, 0, 1, 0, 0, 1}}}}};
    const std::string page = app::html_text(app::report_document(nlohmann::json::array({entry})));
    int bars = 0;
    for (std::size_t at = page.find("<rect class=\"bar\""); at != std::string::npos;
         at = page.find("<rect class=\"bar\"", at + 1)) {
        double x = 0, width = 0;
        ASSERT_EQ(std::sscanf(page.c_str() + at, "<rect class=\"bar\" x=\"%lf\" y=\"%*d\" width=\"%lf\"", &x, &width),
                  2);
        EXPECT_LE(x + width, 600.0) << "bar " << bars;
        ++bars;
    }
    EXPECT_EQ(bars, 6);
}

} // namespace
