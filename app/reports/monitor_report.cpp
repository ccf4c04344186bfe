/*
 * Turns the counts of a watched bus into two outputs from the same BusCounts and MonitorRun: a
 * JSON document and a text summary with one table row per unit. Both walk counts.units and ask
 * each unit for its turnaround figures, which can be absent: null in the document, a dash in the
 * table. A non-empty run.application switches both to the form that names an application beside
 * the device and tells the bytes sent on each way. Line, label and application names pass through
 * utf8_or_question_marks before they reach either output.
 */
#include "app/reports/monitor_report.h"

#include <cstdio>

#include "app/reports/report.h"
#include "app/settings/options.h"
#include "app/text/utf8.h"

namespace app {

namespace {

// Divides as a double to keep the fraction: 1,750,000 ns gives 1.75.
double ms(pc::Nanoseconds t)
{
    return static_cast<double>(t) / 1e6;
}

nlohmann::json unit_entry(std::uint8_t unit, const bus::UnitCounts& u)
{
    // Made an object at once, so a unit without exceptions shows {} and not null.
    nlohmann::json exceptions = nlohmann::json::object();
    // JSON keys are strings, so code 2 is stored under "2".
    for (const auto& [code, count] : u.exceptions) exceptions[std::to_string(code)] = count;
    // Stays null when the unit has no turnaround figures, which keeps "not measured" apart from a
    // time of 0.
    nlohmann::json turnaround = nullptr;
    if (auto t = u.turnaround())
        turnaround = {{"least", ms(t->least)}, {"median", ms(t->median)}, {"p99", ms(t->p99)}, {"most", ms(t->most)}};
    return {{"unit", unit},
            {"requests", u.requests},
            {"answers", u.answers},
            {"exceptions", exceptions},
            {"crc_errors", u.crc_errors},
            {"unanswered", u.unanswered},
            {"turnaround_ms", turnaround}};
}

// The total first, then each code with its count: code 2 three times and code 4 once give "4 (2:3
// 4:1)". Without exceptions it is a bare "0".
std::string exceptions_text(const bus::UnitCounts& u)
{
    std::uint64_t all = 0;
    std::string codes;
    for (const auto& [code, count] : u.exceptions) {
        all += count;
        codes += (codes.empty() ? "" : " ") + std::to_string(code) + ":" + std::to_string(count);
    }
    return all ? std::to_string(all) + " (" + codes + ")" : "0";
}

} // namespace

nlohmann::json monitor_document(const bus::BusCounts& counts, const MonitorRun& run, int signal_number)
{
    // Decides both which members describe the ends of the run and, at the return, whether they
    // stand under "tap" or "monitor".
    const bool tap = !run.application.empty();
    // An explicit array, so that a bus where no unit was counted gives [] and not null.
    nlohmann::json units = nlohmann::json::array();
    for (const auto& [unit, u] : counts.units) units.push_back(unit_entry(unit, u));
    nlohmann::json monitor = tap ? nlohmann::json{{"device", utf8_or_question_marks(run.line)},
                                                  {"application", utf8_or_question_marks(run.application)},
                                                  {"to_device_bytes", run.to_device},
                                                  {"to_application_bytes", run.to_application},
                                                  {"speed_changes", run.speed_changes},
                                                  {"final_speed", run.final_speed}}
                                 : nlohmann::json{{"line", utf8_or_question_marks(run.line)}};
    // update() merges these shared members into whichever object was built above; a name used in
    // both places would be overwritten here.
    monitor.update({{"speed", run.speed},
                    {"started", run.started},
                    {"finished", run.finished},
                    {"frames", counts.frames},
                    {"crc_errors", counts.crc_errors},
                    {"too_long", counts.too_long},
                    {"long_pauses", counts.long_pauses},
                    {"short_gaps", counts.short_gaps},
                    {"answer_timeout_ms", ms(bus::kAnswerTimeout)},
                    {"units", units}});
    // Left out altogether when there is no label, so a reader tests for the member and not for an
    // empty string.
    if (!run.label.empty()) monitor["label"] = utf8_or_question_marks(run.label);
    // Both arms of the signal's choice are wrapped as json because a conditional needs one common
    // type; signal number 0 stands for no signal.
    return {{"program", kVersion},
            {"schema_version", 3},
            {"signal", signal_number ? nlohmann::json(signal_name(signal_number)) : nlohmann::json(nullptr)},
            {tap ? "tap" : "monitor", monitor}};
}

std::string monitor_summary(const bus::BusCounts& counts, const MonitorRun& run)
{
    // One buffer serves every line of the summary, so each must be appended to text before the
    // next snprintf overwrites it.
    char line[160];
    std::string text;
    std::string name = utf8_or_question_marks(run.label.empty() ? run.line : run.label);
    if (!run.application.empty()) name += " <> " + utf8_or_question_marks(run.application);
    std::snprintf(line, sizeof line, "%s at %u bps, %.1f s: %llu frames, %llu with a bad CRC, %llu too long\n",
                  name.c_str(), run.speed, run.seconds, static_cast<unsigned long long>(counts.frames),
                  static_cast<unsigned long long>(counts.crc_errors), static_cast<unsigned long long>(counts.too_long));
    text += line;
    if (!run.application.empty()) {
        std::snprintf(line, sizeof line, "sent on: %llu bytes to the device, %llu to the application\n",
                      static_cast<unsigned long long>(run.to_device),
                      static_cast<unsigned long long>(run.to_application));
        text += line;
        // The speed at the end is told only if it changed during the run; otherwise the speed in
        // the first line still holds.
        if (run.speed_changes) {
            std::snprintf(line, sizeof line, "speed: %u bps at the end, after %llu change%s a far end made\n",
                          run.final_speed, static_cast<unsigned long long>(run.speed_changes),
                          run.speed_changes == 1 ? "" : "s");
            text += line;
        }
    }
    std::snprintf(
        line, sizeof line, "timing: %llu pauses longer than 1.5 characters in a frame, %llu gaps shorter than 3.5\n",
        static_cast<unsigned long long>(counts.long_pauses), static_cast<unsigned long long>(counts.short_gaps));
    text += line;
    // The columns fit 80: a unit's counts, then its turnaround in ms.
    std::snprintf(line, sizeof line, "%51s%s\n", "", "turnaround in ms");
    text += line;
    // The counts take 4+2+5+2+8+2+9+2+7+2+8 = 51 columns, hence the padding of 51 in the heading
    // above; four figures of a space and six columns bring the row to 79. The row format in the
    // loop has to keep the same widths.
    std::snprintf(line, sizeof line, "%4s  %5s  %8s  %9s  %7s  %8s %6s %6s %6s %6s\n", "unit", "asked", "answered",
                  "exception", "bad CRC", "no reply", "least", "median", "p99", "most");
    text += line;
    for (const auto& [unit, u] : counts.units) {
        // Six wide, to put the dash under the right edge of the "least" column.
        std::string turnaround = "     -";
        if (auto t = u.turnaround()) {
            char figures[64];
            // Six columns with two decimals hold up to 999.99 ms; a longer time pushes the rest of
            // its row to the right.
            std::snprintf(figures, sizeof figures, "%6.2f %6.2f %6.2f %6.2f", ms(t->least), ms(t->median), ms(t->p99),
                          ms(t->most));
            turnaround = figures;
        }
        std::snprintf(line, sizeof line, "%4u  %5llu  %8llu  %9s  %7llu  %8llu %s\n", unit,
                      static_cast<unsigned long long>(u.requests), static_cast<unsigned long long>(u.answers),
                      exceptions_text(u).c_str(), static_cast<unsigned long long>(u.crc_errors),
                      static_cast<unsigned long long>(u.unanswered), turnaround.c_str());
        text += line;
    }
    return text;
}

} // namespace app
