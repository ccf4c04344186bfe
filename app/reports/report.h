#pragma once
// The machine-readable report of loopback runs: one JSON document, one entry
// per line tested (schema: dist/report.schema.json).
//
//   {"program": "scopetest 0.1.0", "verdict": "PASS" | "FAIL" | "ERROR",
//    "lines": [{"line", "speed", "started", "finished", "verdict", "error",
//               "tests": [{"test", "pattern", "verdict", "bytes_sent",
//                          "bytes_received", "first_difference",
//                          "differing_bytes", "crc_matched",
//                          "silence_limit_reached", "wall_time_s"}, ...],
//               "line_errors": {"framing", "parity", "overrun", "breaks"}}]}
//
// "line_errors" is there where the line's device counts its errors (a
// serial device's driver), and absent where it keeps none.
//
// The verdict of the document is ERROR when a line could not be tested,
// else FAIL when a test failed, else PASS; the exit status tells both
// (app/settings/exit_status.h). A burn-in that a signal cut short passed
// nothing: its verdict is INTERRUPTED where it would be PASS, its lines
// each with what it did until then.
//
// A burn-in's document is version 2 of the schema: it says so
// ("schema_version": 2), names the signal that ended it ("signal", or
// null), and each line tested carries its running counts ("burn_in") in
// place of the tests of one loopback ("tests" is empty). A single run's
// document is version 1, as it always was, without those members. While a
// burn-in runs, its checkpoints say "running": true, and each line still
// running has "ended_by": "running".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/results/burn_in.h"
#include "app/results/loopback_records.h"
#include "app/settings/exit_status.h"
#include "app/settings/options.h"
#include "pc/line/line.h"
#include "selftest/report_hook.h"

namespace app {

// Local time as ISO 8601 with milliseconds and the UTC offset.
std::string iso_time(std::chrono::system_clock::time_point when);
// The time an iso_time() text names; nullopt for a text of another form.
std::optional<std::chrono::system_clock::time_point> parse_iso_time(const std::string& text);

// The entry of a line whose loopback run just ended, from the records its
// tests handed over; an `error` that ended it (app/run/line_trouble.h) makes it
// ERROR, with the tests before it.
nlohmann::json tested_entry(const std::string& line, unsigned speed, const std::string& started,
                            const std::string& finished, const LoopbackRecords& records,
                            const std::optional<std::string>& error = std::nullopt);
// That entry's verdict alone: PASS, FAIL or ERROR.
const char* tested_verdict(const LoopbackRecords& records, const std::optional<std::string>& error);
// How far a burn-in has come: its counts, how long it has run, and why it
// ended (nothing while it runs).
struct BurnInProgress {
    const BurnInCounts& counts;
    pc::Nanoseconds elapsed;
    std::optional<BurnInEnd> end;
};
// The entry of a line's burn-in, ended or still running ("ended_by":
// "running", its counts so far); `error` when the line's trouble ended it.
nlohmann::json burn_in_entry(const std::string& line, unsigned speed, const std::string& started,
                             const std::string& finished, const Options& options, const BurnInProgress& progress,
                             const std::optional<std::string>& error = std::nullopt);
// The errors a line's device counted while it ran, as its entry gives them
// ("line_errors": {"framing", "parity", "overrun", "breaks"}; an entry
// whose line keeps no counts has none).
nlohmann::json line_errors_entry(const pc::line::LineErrors& errors);
// The entry of a line that could not be tested, and why.
nlohmann::json error_entry(const std::string& line, unsigned speed, const std::string& started,
                           const std::string& finished, const std::string& error);

// The entry with the line's label (a rack file's), when it has one.
nlohmann::json labelled(nlohmann::json entry, const std::string& label);
// How rows and CI name an entry's line: its label, else the line.
std::string shown_name(const nlohmann::json& entry);
// A bit error rate as a person reads it: "2.03e-04", "0", or "-" for none.
std::string rate_text(const nlohmann::json& rate);
// Bytes missing and extra, as "-3 +1"; "0" for none.
std::string slips_text(std::uint64_t missing, std::uint64_t extra);

// The document around the entries, with the verdict over all of them.
// `entries` is an array: write nlohmann::json::array({entry}) for one, since
// a braced {entry} is a copy of the entry to clang and an array to gcc.
nlohmann::json report_document(nlohmann::json entries);
// A burn-in's document, with the signal that ended it (0 for none): then
// INTERRUPTED where it would be PASS.
nlohmann::json burn_in_document(nlohmann::json entries, int signal_number);
// A burn-in's document while it runs, its counts so far ("running": true).
nlohmann::json burn_in_checkpoint(nlohmann::json entries);
// SIGINT, SIGTERM, ...; "signal N" for one without a name.
std::string signal_name(int signal_number);

} // namespace app
