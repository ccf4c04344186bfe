#include "app/reports/report.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/text/utf8.h"

namespace app {

std::string iso_time(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    std::time_t seconds = system_clock::to_time_t(when);
    auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local); // +0100
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03d%.3s:%s", date, static_cast<int>(millis), zone, zone + 3);
    return text;
}

std::optional<std::chrono::system_clock::time_point> parse_iso_time(const std::string& text)
{
    int year, month, day, hour, minute, second, millis, offset_hours, offset_minutes;
    char sign;
    int length = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &millis, &sign, &offset_hours, &offset_minutes, &length) != 10 ||
        static_cast<std::size_t>(length) != text.size() || (sign != '+' && sign != '-'))
        return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900, utc.tm_mon = month - 1, utc.tm_mday = day;
    utc.tm_hour = hour, utc.tm_min = minute, utc.tm_sec = second;
    const std::time_t as_if_utc = ::timegm(&utc);
    const int offset = (sign == '-' ? -1 : 1) * (offset_hours * 3600 + offset_minutes * 60);
    return std::chrono::system_clock::from_time_t(as_if_utc - offset) + std::chrono::milliseconds(millis);
}

namespace {

// A line's name and the errors that name it are the user's text, in any bytes.
nlohmann::json entry(const std::string& line, unsigned speed, const std::string& started, const std::string& finished)
{
    return {{"line", utf8_or_question_marks(line)}, {"speed", speed}, {"started", started}, {"finished", finished}};
}

nlohmann::json error_or_null(const std::optional<std::string>& error)
{
    return error ? nlohmann::json(utf8_or_question_marks(*error)) : nlohmann::json(nullptr);
}

std::string hex_of(const std::uint8_t* bytes, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t k = 0; k < count; ++k) {
        text += kDigits[bytes[k] >> 4];
        text += kDigits[bytes[k] & 0xF];
    }
    return text;
}

// A test's record, and its answer lined up with its frame: the slips and
// the bits that differ in the bytes lined up; for a failed frame, its bytes
// both ways and the alignment, so that a reader can show where it went wrong.
nlohmann::json test_entry(const scopetest::FrameRecord& r, const app::AnswerAlignment& a)
{
    nlohmann::json e = {
        {"test", r.test},
        {"pattern", r.pattern},
        {"verdict", r.result == 1 ? "FAIL" : "PASS"},
        {"bytes_sent", r.sent},
        {"bytes_received", r.received},
        {"first_difference", r.first_difference < 0 ? nlohmann::json(nullptr) : nlohmann::json(r.first_difference)},
        {"differing_bytes", r.differences},
        {"crc_matched", r.crc_matched},
        {"silence_limit_reached", r.silence_ended},
        {"wall_time_s", static_cast<double>(r.wall_time_ns) / 1e9},
        {"bytes_missing", a.missing},
        {"bytes_extra", a.extra},
        {"bits_compared", 8 * a.compared},
        {"bits_differing", a.differing_bits}};
    if (r.result == 1) {
        e["sent"] = hex_of(r.frame.data(), r.sent);
        e["received"] = hex_of(r.answer.data(), r.received);
        e["alignment"] = alignment_text(a);
    }
    return e;
}

} // namespace

nlohmann::json tested_entry(const std::string& line, unsigned speed, const std::string& started,
                            const std::string& finished, const LoopbackRecords& records,
                            const std::optional<std::string>& error)
{
    nlohmann::json e = entry(line, speed, started, finished);
    nlohmann::json tests = nlohmann::json::array();
    for (std::size_t t = 0; t < records.records().size(); ++t)
        tests.push_back(test_entry(records.records()[t], records.alignments()[t]));
    e["verdict"] = tested_verdict(records, error);
    e["error"] = error_or_null(error);
    e["tests"] = std::move(tests);
    return e;
}

const char* tested_verdict(const LoopbackRecords& records, const std::optional<std::string>& error)
{
    return error ? "ERROR" : records.failed() ? "FAIL" : "PASS";
}

namespace {

nlohmann::json count_or_null(std::uint64_t value)
{
    return value > 0 ? nlohmann::json(value) : nlohmann::json(nullptr);
}

nlohmann::json time_or_null(const std::optional<std::chrono::system_clock::time_point>& when)
{
    return when ? nlohmann::json(iso_time(*when)) : nlohmann::json(nullptr);
}

nlohmann::json failed_frame_entry(const FailedFrame& failed)
{
    nlohmann::json e = test_entry(failed.record, failed.alignment);
    e["loopback"] = failed.loopback;
    e["at"] = iso_time(failed.at);
    return e;
}

} // namespace

nlohmann::json burn_in_entry(const std::string& line, unsigned speed, const std::string& started,
                             const std::string& finished, const Options& options, const BurnInProgress& progress,
                             const std::optional<std::string>& error)
{
    const BurnInCounts& c = progress.counts;
    auto rate = c.bit_error_rate();
    nlohmann::json e = entry(line, speed, started, finished);
    e["verdict"] = error ? "ERROR" : c.frames_failed > 0 ? "FAIL" : "PASS";
    e["error"] = error_or_null(error);
    e["tests"] = nlohmann::json::array();
    e["burn_in"] = {
        {"repeat", count_or_null(options.repeat)},
        {"for_s", count_or_null(static_cast<std::uint64_t>(options.for_seconds))},
        {"stop_on_fail", options.stop_on_fail},
        {"ended_by", error          ? "error"
                     : progress.end ? burn_in_end_name(*progress.end)
                                    : "running"},
        {"elapsed_s", static_cast<double>(progress.elapsed) / 1e9},
        {"loopbacks", c.loopbacks},
        {"frames_passed", c.frames_passed},
        {"frames_failed", c.frames_failed},
        {"frames_cut_short", c.frames_cut_short},
        {"bytes_sent", c.bytes_sent},
        {"bytes_received", c.bytes_received},
        {"bytes_compared", c.bytes_compared},
        {"bytes_differing", c.bytes_differing},
        {"bytes_missing", c.bytes_missing},
        {"bytes_extra", c.bytes_extra},
        {"bits_compared", c.bits_compared()},
        {"bits_differing", c.bits_differing},
        {"bit_error_rate", rate ? nlohmann::json(*rate) : nlohmann::json(nullptr)},
        {"first_failure", time_or_null(c.first_failed ? std::optional(c.first_failed->at) : std::nullopt)},
        {"last_failure", time_or_null(c.last_failure)},
        {"first_failed_frame", c.first_failed ? failed_frame_entry(*c.first_failed) : nlohmann::json(nullptr)},
        {"failures_over_time",
         {{"bucket_s", static_cast<double>(c.failures_over_time.bucket) / 1e9},
          {"frames_failed", c.failures_over_time.failed}}}};
    return e;
}

nlohmann::json line_errors_entry(const pc::line::LineErrors& errors)
{
    return {
        {"framing", errors.framing}, {"parity", errors.parity}, {"overrun", errors.overrun}, {"breaks", errors.breaks}};
}

nlohmann::json error_entry(const std::string& line, unsigned speed, const std::string& started,
                           const std::string& finished, const std::string& error)
{
    nlohmann::json e = entry(line, speed, started, finished);
    e["verdict"] = "ERROR";
    e["error"] = error_or_null(error);
    e["tests"] = nlohmann::json::array();
    return e;
}

nlohmann::json report_document(nlohmann::json entries)
{
    std::string verdict = "PASS";
    for (const auto& e : entries) {
        if (e["verdict"] == "ERROR") verdict = "ERROR";
        else if (e["verdict"] == "FAIL" && verdict == "PASS") verdict = "FAIL";
    }
    return {{"program", kVersion}, {"verdict", verdict}, {"lines", std::move(entries)}};
}

nlohmann::json burn_in_document(nlohmann::json entries, int signal_number)
{
    nlohmann::json document = report_document(std::move(entries));
    // A night cut short passed nothing: what it did stands in the lines.
    if (signal_number && document["verdict"] == "PASS") document["verdict"] = "INTERRUPTED";
    document["schema_version"] = 2;
    document["signal"] = signal_number ? nlohmann::json(signal_name(signal_number)) : nlohmann::json(nullptr);
    return document;
}

nlohmann::json burn_in_checkpoint(nlohmann::json entries)
{
    nlohmann::json document = burn_in_document(std::move(entries), 0);
    document["running"] = true;
    return document;
}

std::string signal_name(int signal_number)
{
    const char* abbreviation = ::sigabbrev_np(signal_number);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal_number);
}

nlohmann::json labelled(nlohmann::json entry, const std::string& label)
{
    if (!label.empty()) entry["label"] = label;
    return entry;
}

std::string rate_text(const nlohmann::json& rate)
{
    if (!rate.is_number()) return "-";
    if (rate.get<double>() == 0) return "0";
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", rate.get<double>());
    return text;
}

std::string slips_text(std::uint64_t missing, std::uint64_t extra)
{
    if (missing == 0 && extra == 0) return "0";
    return "-" + std::to_string(missing) + " +" + std::to_string(extra);
}

std::string shown_name(const nlohmann::json& entry)
{
    return entry.contains("label") ? entry["label"] : entry["line"];
}

} // namespace app
