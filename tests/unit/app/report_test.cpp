// What the reports carry of text from outside: a line's name in any bytes
// (a shell's $'...\xff'), and the messages that name it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "app/reports/junit.h"
#include "app/reports/report.h"
#include "app/results/burn_in.h"
#include "app/text/utf8.h"
#include "pc/clock.h"
#include "pc/ending.h"

namespace {

TEST(ReportText, EachByteThatBeginsNoCharacterIsAQuestionMark)
{
    struct Row {
        const char* name;
        std::string text;
        std::string written;
    };
    const Row rows[] = {
        {"plain ASCII, control characters included", "pty:rig\t1\x1b", "pty:rig\t1\x1b"},
        {"UTF-8 of two, three and four bytes", "\xc2\xb5 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc2\xb5 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a byte that is no UTF-8", "pty:adapter\xff", "pty:adapter?"},
        {"a continuation byte alone", "a\x80z", "a?z"},
        {"an overlong form", "\xc0\xaf\xe0\x80\xaf", "?????"},
        {"a surrogate", "\xed\xa0\x80", "???"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"a sequence cut short at the end", "ok\xe2\x82", "ok??"},
    };
    for (const Row& row : rows) EXPECT_EQ(app::utf8_or_question_marks(row.text), row.written) << row.name;
}

// A report's times read back, as the page reads them to say when a run
// began and ended: the same instant whatever the offset it was written in.
TEST(ReportTimes, AnIsoTimeReadsBackToTheInstantItNames)
{
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    EXPECT_EQ(app::parse_iso_time(app::iso_time(now)), now);
    const auto utc = app::parse_iso_time("2027-01-03T18:14:19.772+00:00");
    ASSERT_TRUE(utc);
    EXPECT_EQ(app::parse_iso_time("2027-01-03T19:14:19.772+01:00"), utc);
    EXPECT_EQ(app::parse_iso_time("2027-01-03T13:44:19.772-04:30"), utc);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(utc->time_since_epoch()).count(), 1799000059772);
    for (const char* other :
         {"", "2027-01-03T18:14:19+00:00", "2027-01-03T18:14:19.772Z", "2027-01-03T18:14:19.772+00:00x"})
        EXPECT_FALSE(app::parse_iso_time(other)) << other;
}

// Every entry a line can have is written as JSON and as JUnit XML, the name
// and the error alike with '?' for the byte.
TEST(ReportText, EveryEntryOfALineNamedSoIsWritten)
{
    const std::string line = "pty:adapter\xff";
    const std::string error = "open /dev/ttyUSB\xff: No such file or directory";
    app::Options options;
    options.run_loopback = true;
    options.repeat = 1;
    pc::ManualClock clock;
    pc::Ending ending;
    app::BurnIn burn_in(options, clock, ending);
    app::LoopbackRecords records;
    const std::string t = "2026-12-24T10:00:00.000+00:00";
    const nlohmann::json documents[] = {
        app::report_document(nlohmann::json::array({app::tested_entry(line, 9600, t, t, records)})),
        app::report_document(nlohmann::json::array({app::tested_entry(line, 9600, t, t, records, error)})),
        app::report_document(nlohmann::json::array({app::error_entry(line, 9600, t, t, error)})),
        app::burn_in_document(nlohmann::json::array({app::burn_in_entry(line, 9600, t, t, options,
                                                                        {burn_in.counts(), 0, burn_in.end()}, error)}),
                              0),
    };
    for (const nlohmann::json& document : documents) {
        std::string json;
        ASSERT_NO_THROW(json = document.dump()) << document["lines"][0]["verdict"];
        EXPECT_NE(json.find("\"pty:adapter?\""), std::string::npos) << json;
        std::string xml = app::junit_text(document);
        EXPECT_NE(xml.find("name=\"pty:adapter?\""), std::string::npos) << xml;
        if (document["lines"][0]["verdict"] == "ERROR") {
            EXPECT_NE(json.find("/dev/ttyUSB?: No such"), std::string::npos) << json;
        }
    }
}

} // namespace
