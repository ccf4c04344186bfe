#include "app/reports/html.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "app/reports/report.h"
#include "app/text/terminal_text.h"
#include "selftest/looptest.h"

namespace app {

namespace {

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A name or a message of the user's text: terminal-safe, so that no
// bidirectional control reverses the row it stands in.
std::string shown(const std::string& text)
{
    return escaped(terminal_safe(text));
}

std::string number_text(const nlohmann::json& value)
{
    if (value.is_null()) return "-";
    if (value.is_number_float()) return rate_text(value);
    return value.dump();
}

// A line's figures: a burn-in's counts, or a single run's over its tests.
struct Figures {
    nlohmann::json loopbacks, frames_failed, frames_cut_short, bytes_sent, bytes_received, bit_error_rate;
    std::uint64_t missing = 0, extra = 0;
};

Figures figures_of(const nlohmann::json& line)
{
    Figures f;
    if (line.contains("burn_in")) {
        const auto& b = line["burn_in"];
        f = {b["loopbacks"],  b["frames_failed"],  b["frames_cut_short"],
             b["bytes_sent"], b["bytes_received"], b["bit_error_rate"]};
        f.missing = b["bytes_missing"], f.extra = b["bytes_extra"];
        return f;
    }
    if (line["tests"].empty()) return {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::uint64_t failed = 0, cut = 0, sent = 0, received = 0, compared = 0, differing = 0;
    for (const auto& t : line["tests"]) {
        failed += t["verdict"] == "FAIL";
        cut += t["silence_limit_reached"].get<bool>();
        sent += t["bytes_sent"].get<std::uint64_t>(), received += t["bytes_received"].get<std::uint64_t>();
        compared += t["bits_compared"].get<std::uint64_t>(), differing += t["bits_differing"].get<std::uint64_t>();
        f.missing += t["bytes_missing"].get<std::uint64_t>(), f.extra += t["bytes_extra"].get<std::uint64_t>();
    }
    f.loopbacks = line["tests"].size() == std::size(scopetest::PATTERN_NAMES) ? 1 : 0;
    f.frames_failed = failed, f.frames_cut_short = cut, f.bytes_sent = sent, f.bytes_received = received;
    f.bit_error_rate = compared ? nlohmann::json(static_cast<double>(differing) / static_cast<double>(compared))
                                : nlohmann::json(nullptr);
    return f;
}

// A line's row; with `devices` (a rack of labels), the device behind its
// label in a column of its own, so that a failure names the adapter to pull.
std::string row_of(const nlohmann::json& line, bool devices)
{
    const Figures f = figures_of(line);
    const std::string verdict = line["verdict"];
    std::string row = "<tr class=\"line\" data-line=\"" + shown(line["line"]) + "\"><td class=\"name\">" +
                      shown(shown_name(line)) + "</td>";
    if (devices) row += "<td class=\"device\">" + shown(line["line"]) + "</td>";
    row += "<td class=\"verdict " + verdict + "\">" + verdict + "</td>";
    for (const nlohmann::json* cell :
         {&f.loopbacks, &f.frames_failed, &f.frames_cut_short, &f.bytes_sent, &f.bytes_received, &f.bit_error_rate})
        row += "<td class=\"count\">" + number_text(*cell) + "</td>";
    const std::string slips = f.loopbacks.is_null() ? std::string("-") : slips_text(f.missing, f.extra);
    row += "<td class=\"slips\">" + slips + "</td></tr>\n";
    if (line["error"].is_string())
        row += "<tr class=\"error\"><td></td><td colspan=\"" + std::to_string(devices ? 9 : 8) + "\">" +
               shown(line["error"]) + "</td></tr>\n";
    return row;
}

std::string byte_at(const std::string& hex, std::size_t k)
{
    return 2 * k + 2 <= hex.size() ? hex.substr(2 * k, 2) : "??";
}

// A failed frame's bytes as they came back, lined up with the bytes sent.
std::string strip_of(const std::string& title, const nlohmann::json& test)
{
    const std::string sent = test["sent"], received = test["received"], alignment = test["alignment"];
    std::string strip =
        "<section class=\"frame\"><h3>" + escaped(title) + "</h3>\n<p>" + number_text(test["bytes_received"]) + " of " +
        number_text(test["bytes_sent"]) + " bytes back; " + number_text(test["bits_differing"]) + " bits differing, " +
        number_text(test["bytes_missing"]) + " bytes missing, " + number_text(test["bytes_extra"]) + " extra" +
        (test["silence_limit_reached"].get<bool>() ? "; cut short by the silence limit" : "") +
        "</p>\n<div class=\"strip\">";
    std::size_t i = 0, j = 0;
    for (char step : alignment) {
        switch (step) {
        case '=': strip += "<span class=\"byte same\">" + byte_at(received, j++) + "</span>", ++i; break;
        case 'x':
            strip += "<span class=\"byte differing\" title=\"sent " + byte_at(sent, i++) + "\">" +
                     byte_at(received, j++) + "</span>";
            break;
        case '-': strip += "<span class=\"byte missing\" title=\"sent " + byte_at(sent, i++) + "\">--</span>"; break;
        case '+': strip += "<span class=\"byte extra\">" + byte_at(received, j++) + "</span>"; break;
        }
    }
    return strip + "</div></section>\n";
}

// A time on the chart's axis: "60 s", "45 min", "8.0 h".
std::string axis_time(double seconds)
{
    char text[32];
    if (seconds < 120) std::snprintf(text, sizeof text, "%.0f s", seconds);
    else if (seconds < 7200) std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    else std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
    return text;
}

// A burn-in's failed frames over time, a bar per bucket, the axis the
// run's whole time: a bucket's bar stands where its time is, so failures
// that stop half-way through the run read so, and the end of the axis
// says how long the run was.
std::string chart_of(const nlohmann::json& burn_in)
{
    const auto& timeline = burn_in["failures_over_time"];
    const auto& counts = timeline["frames_failed"];
    if (counts.empty()) return "";
    std::uint64_t most = 1;
    for (const auto& n : counts) most = std::max(most, n.get<std::uint64_t>());
    const double bucket = timeline["bucket_s"].get<double>();
    const double span = std::max(burn_in["elapsed_s"].get<double>(), bucket * static_cast<double>(counts.size() - 1));
    constexpr int kWidth = 600, kHeight = 100, kTop = 16;
    const double per_second = span > 0 ? kWidth / span : 0;
    std::string svg = "<svg class=\"failures\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
                      "\" height=\"" + std::to_string(kTop + kHeight + 20) + "\">";
    char text[256];
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const auto n = counts[k].get<std::uint64_t>();
        const int height = static_cast<int>(n * kHeight / most);
        const double left = bucket * static_cast<double>(k) * per_second;
        const double right = std::min<double>(kWidth, bucket * static_cast<double>(k + 1) * per_second);
        // A bar is at least half a pixel wide, but never past the axis's end
        // (a bucket begun just before the run ended).
        std::snprintf(
            text, sizeof text,
            "<rect class=\"bar\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"><title>%llu failed</title></rect>",
            left, kTop + kHeight - height, std::min(std::max(right - left - 1, 0.5), kWidth - left), height,
            static_cast<unsigned long long>(n));
        svg += text;
    }
    std::snprintf(text, sizeof text,
                  "<line x1=\"0\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/><text class=\"start\" x=\"0\" y=\"%d\">0</text>"
                  "<text class=\"end\" x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>"
                  "<text x=\"%d\" y=\"11\" text-anchor=\"end\">%g s a bar, most %llu</text>",
                  kTop + kHeight, kWidth, kTop + kHeight, kTop + kHeight + 15, kWidth, kTop + kHeight + 15,
                  axis_time(span).c_str(), kWidth, bucket, static_cast<unsigned long long>(most));
    return svg + text + "</svg>\n";
}

// How long a run took, as a person reads it: "42.3 s", "1 min 0.6 s", "8 h 0 min 12 s".
std::string duration_text(double seconds)
{
    char text[64];
    const auto whole = static_cast<long long>(seconds);
    if (seconds < 60) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds < 3600) std::snprintf(text, sizeof text, "%lld min %.1f s", whole / 60, seconds - whole / 60 * 60);
    else std::snprintf(text, sizeof text, "%lld h %lld min %lld s", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

std::string time_element(const std::string& iso)
{
    return "<time datetime=\"" + escaped(iso) + "\">" + escaped(iso) + "</time>";
}

// When the run began and ended, read beside other nights: its lines' first
// start and last end (ISO 8601 with the offset, as a log's heading has
// them), how long that was, and the program.
std::string when_of(const nlohmann::json& document)
{
    using Time = std::chrono::system_clock::time_point;
    std::optional<std::pair<Time, std::string>> first, last;
    for (const auto& line : document["lines"]) {
        const std::string started = line["started"], finished = line["finished"];
        const auto began = parse_iso_time(started), ended = parse_iso_time(finished);
        if (began && (!first || *began < first->first)) first = {*began, started};
        if (ended && (!last || *ended > last->first)) last = {*ended, finished};
    }
    std::string text = "<p class=\"when\">";
    if (first && last) {
        const double seconds = std::chrono::duration<double>(last->first - first->first).count();
        const nlohmann::json signal = document.value("signal", nlohmann::json());
        const std::string end = document.contains("running") ? ", counts so far at "
                                : signal.is_string()         ? ", cut short by " + escaped(signal) + " at "
                                                             : ", ended ";
        text += "started " + time_element(first->second) + end + time_element(last->second) + ", after " +
                duration_text(std::max(seconds, 0.0)) + "; ";
    }
    return text + escaped(document["program"]) + "</p>\n";
}

constexpr const char* kStyle = R"(body{font-family:sans-serif;margin:1.5em;color:#222}
table{border-collapse:collapse}th,td{padding:.25em .7em;border-bottom:1px solid #ddd;text-align:left}
td.count,td.slips{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}td.name{white-space:nowrap}
.device{font-family:monospace;font-size:.9em;overflow-wrap:anywhere}td.device{min-width:16em;max-width:32em}h2 .device{font-weight:normal;color:#555}
.verdict{font-weight:bold}.PASS{background:#c8f0c8;color:#064006}.FAIL{background:#f6c4c4;color:#6a0505}
.ERROR{background:#f6e2a6;color:#5a4200}.INTERRUPTED{background:#ddd;color:#333}tr.error td{color:#6a0505;border-bottom:none}
.strip{font-family:monospace;display:flex;flex-wrap:wrap;gap:2px;max-width:60em}
.byte{padding:0 2px}.same{color:#777}.differing{background:#e33;color:#fff}
.missing{background:#fc0;color:#000}.extra{background:#36c;color:#fff}
p.when{color:#444}svg.failures rect{fill:#c33}svg.failures line{stroke:#444}svg.failures text{font-size:11px}
)";

} // namespace

std::string html_text(const nlohmann::json& document)
{
    const std::string verdict = document["verdict"];
    const auto& lines = document["lines"];
    // The date and time of day in the title, so that nights' tabs tell themselves apart.
    std::string day = lines.empty() ? "" : " " + lines[0]["started"].get<std::string>().substr(0, 16);
    std::replace(day.begin(), day.end(), 'T', ' ');
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>" + escaped(document["program"]) +
        " loopback report" + escaped(day) + ": " + verdict + "</title>\n<style>" + kStyle +
        "</style></head><body>\n<h1>Loopback report: <span class=\"verdict " + verdict + "\">" + verdict + "</span>" +
        (document.contains("running") ? " <small>still running, counts so far</small>" : "") + "</h1>\n" +
        when_of(document);
    const bool devices =
        std::any_of(lines.begin(), lines.end(), [](const auto& line) { return line.contains("label"); });
    page += std::string("<table id=\"lines\"><thead><tr><th>line</th>") + (devices ? "<th>device</th>" : "") +
            "<th>verdict</th><th>loopbacks</th><th>frames failed</th>"
            "<th>cut short</th><th>bytes sent</th><th>received</th><th>bit error rate</th><th>slips -/+</th>"
            "</tr></thead><tbody>\n";
    for (const auto& line : lines) page += row_of(line, devices);
    page += "</tbody></table>\n<p class=\"legend\">Failed frames' bytes as they came back, each lined up with the "
            "byte sent: <span class=\"byte differing\">differing</span> <span class=\"byte missing\">missing</span> "
            "<span class=\"byte extra\">extra</span> (pointing at one shows the byte sent).</p>\n";
    for (const auto& line : document["lines"]) {
        const std::string name = line["line"], label = shown_name(line);
        std::string details;
        if (line.contains("burn_in")) {
            const auto& b = line["burn_in"];
            details += chart_of(b);
            if (b["first_failed_frame"].is_object()) {
                const auto& f = b["first_failed_frame"];
                details += strip_of("first failed frame: loopback " + number_text(f["loopback"]) + ", test " +
                                        number_text(f["test"]) + " " + f["pattern"].get<std::string>(),
                                    f);
            }
        }
        for (const auto& t : line["tests"]) {
            if (t["verdict"] == "FAIL")
                details += strip_of("test " + number_text(t["test"]) + " " + t["pattern"].get<std::string>(), t);
        }
        if (!details.empty())
            page += "<section class=\"details\" data-line=\"" + shown(name) + "\"><h2>" + shown(label) +
                    (label != name ? " <span class=\"device\">" + shown(name) + "</span>" : "") + "</h2>\n" + details +
                    "</section>\n";
    }
    return page + "</body></html>\n";
}

} // namespace app
