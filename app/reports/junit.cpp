#include "app/reports/junit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "app/reports/report.h"
#include "app/text/utf8.h"
#include "selftest/looptest.h"

namespace app {

namespace {

// The length of the UTF-8 character at the start of `text` if XML 1.0 may
// carry it, else 0.
std::size_t xml_character_length(std::string_view text)
{
    Utf8Character c = utf8_character(text);
    if (c.length == 0) return 0;
    if (c.code < 0x20) return c.code == '\t' || c.code == '\n' || c.code == '\r' ? 1 : 0;
    return c.code == 0xFFFE || c.code == 0xFFFF ? 0 : c.length;
}

std::string rate(const nlohmann::json& value)
{
    if (!value.is_number()) return "none";
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", value.get<double>());
    return text;
}

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string text_of(const nlohmann::json& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

class Xml {
public:
    using Attributes = std::initializer_list<std::pair<const char*, std::string>>;

    void open(const char* element, Attributes attributes, bool empty = false)
    {
        start(element, attributes);
        m_text += empty ? "/>\n" : ">\n";
        if (!empty) ++m_depth;
    }
    void close(const char* element)
    {
        --m_depth;
        m_text.append(2 * m_depth, ' ').append("</").append(element) += ">\n";
    }
    // An element holding text.
    void text(const char* element, Attributes attributes, const std::string& content)
    {
        start(element, attributes);
        m_text += ">" + xml_escaped(content, XmlPlace::content) + "</" + element + ">\n";
    }
    std::string take() { return std::move(m_text); }

private:
    // The start tag, indented, up to its closing bracket.
    void start(const char* element, Attributes attributes)
    {
        m_text.append(2 * m_depth, ' ').append("<").append(element);
        for (const auto& [name, value] : attributes)
            m_text.append(" ").append(name) += "=\"" + xml_escaped(value, XmlPlace::attribute) + "\"";
    }

    std::string m_text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    int m_depth = 0;
};

// What a failed frame test saw: its first difference, the CRC and the silence flag.
std::string frame_message(const nlohmann::json& test)
{
    std::string message = test["first_difference"].is_number()
                              ? "first difference at byte " + text_of(test["first_difference"])
                              : std::string("no byte differs");
    message += test["crc_matched"].get<bool>() ? ", CRC matched" : ", CRC not matched";
    if (test["silence_limit_reached"].get<bool>()) message += ", silence limit reached";
    return message;
}

// Bytes missing and extra, "287 bytes missing, 0 extra": the slips, apart
// from the bits that differ.
std::string slips_words(const nlohmann::json& missing, const nlohmann::json& extra)
{
    return text_of(missing) + (missing == 1 ? " byte" : " bytes") + " missing, " + text_of(extra) + " extra";
}

std::string frame_details(const nlohmann::json& test)
{
    return "bytes sent " + text_of(test["bytes_sent"]) + ", received " + text_of(test["bytes_received"]) +
           "\nfirst difference " + text_of(test["first_difference"]) + " (differing bytes " +
           text_of(test["differing_bytes"]) +
           ")\nlined up with the frame: " + slips_words(test["bytes_missing"], test["bytes_extra"]) +
           ", bits differing " + text_of(test["bits_differing"]) + " of " + text_of(test["bits_compared"]) +
           "\nCRC matched " + text_of(test["crc_matched"]) + "\nsilence limit reached " +
           text_of(test["silence_limit_reached"]) + "\n";
}

std::string test_name(const nlohmann::json& test)
{
    return "test " + text_of(test["test"]) + " " + test["pattern"].get<std::string>();
}

constexpr const char* kCounts[] = {"loopbacks",     "frames_passed",  "frames_failed",   "frames_cut_short",
                                   "bytes_sent",    "bytes_received", "bytes_differing", "bytes_missing",
                                   "bytes_extra",   "bits_compared",  "bits_differing",  "bit_error_rate",
                                   "first_failure", "last_failure",   "ended_by"};

std::string burn_in_counts(const nlohmann::json& burn_in, const nlohmann::json& signal)
{
    std::string text;
    for (const char* count : kCounts) text += std::string(count) + " " + text_of(burn_in[count]) + "\n";
    if (signal.is_string()) text += "signal " + signal.get<std::string>() + "\n";
    return text;
}

// A line known by its label: the device behind it, which a rack engineer
// pulls when its case fails. Each case of the line carries it as a
// property, and its failure's or error's message (the first line of the
// text, which GitLab shows) names it first, unless it names it already.
struct Device {
    std::string line; // empty where the line goes by its own name

    void property(Xml& xml) const
    {
        if (line.empty()) return;
        xml.open("properties", {});
        xml.open("property", {{"name", "line"}, {"value", line}}, true);
        xml.close("properties");
    }
    std::string named(const std::string& message) const
    {
        return line.empty() || message.find(line) != std::string::npos ? message : line + ": " + message;
    }
};

// What kept a line from being tested. GitLab shows an error's text, not its
// message, so the text repeats the message.
void line_error(Xml& xml, const Device& device, const std::string& error)
{
    const std::string message = device.named(error);
    xml.text("error", {{"message", message}, {"type", "line"}}, message + "\n");
}

struct SuiteCounts {
    int tests = 0;
    int failures = 0;
    int errors = 0;
    double seconds = 0;
};

// The case names of the tests a line in error did not run, as they are when
// they run, so that CI's history of each case goes on the night an adapter
// is missing; a burn-in's one case.
std::vector<std::string> cases_not_run(const nlohmann::json& line, bool burn_in)
{
    if (burn_in) return {"burn-in"};
    std::vector<std::string> names;
    const auto& done = line["tests"];
    for (int test = 1; test <= static_cast<int>(std::size(scopetest::PATTERN_NAMES)); ++test) {
        if (std::none_of(done.begin(), done.end(), [test](const nlohmann::json& t) { return t["test"] == test; }))
            names.push_back("test " + std::to_string(test) + " " + scopetest::PATTERN_NAMES[test - 1]);
    }
    if (names.empty()) names.push_back("loopback"); // the error came after the last test
    return names;
}

// A line that could not be tested, or whose run its line's trouble ended,
// has an error case for each test it did not run, after those it did.
SuiteCounts counts_of(const nlohmann::json& line, bool burn_in)
{
    SuiteCounts c;
    if (line.contains("burn_in")) {
        const bool error = line["verdict"] == "ERROR";
        c.tests = 1;
        c.errors = error ? 1 : 0;
        c.failures = !error && line["burn_in"]["frames_failed"].get<std::uint64_t>() > 0 ? 1 : 0;
        c.seconds = line["burn_in"]["elapsed_s"].get<double>();
        return c;
    }
    for (const auto& test : line["tests"]) {
        ++c.tests;
        if (test["verdict"] == "FAIL") ++c.failures;
        c.seconds += test["wall_time_s"].get<double>();
    }
    if (line["verdict"] == "ERROR") {
        const int not_run = static_cast<int>(cases_not_run(line, burn_in).size());
        c.tests += not_run;
        c.errors += not_run;
    }
    return c;
}

// The classname of a line's cases. CI readers take a classname as a Java
// class: Jenkins splits it at its last dot into package and class, so the
// line itself (which may hold dots: tcp:192.0.2.10:4001, flip=0.001) is the
// package and the loopback the class; GitLab shows it whole as the suite.
std::string class_of(const std::string& line)
{
    return line + ".loopback";
}

// A line's suite; `burn_in` for a burn-in's document.
void write_suite(Xml& xml, const nlohmann::json& line, bool burn_in, const nlohmann::json& signal)
{
    const std::string name = shown_name(line);
    const std::string classname = class_of(name);
    const Device device{name != line["line"] ? line["line"].get<std::string>() : std::string()};
    const SuiteCounts c = counts_of(line, burn_in);
    xml.open("testsuite", {{"name", name},
                           {"tests", std::to_string(c.tests)},
                           {"failures", std::to_string(c.failures)},
                           {"errors", std::to_string(c.errors)},
                           {"skipped", "0"},
                           {"time", seconds(c.seconds)},
                           {"timestamp", line["started"]}});
    xml.open("properties", {});
    xml.open("property", {{"name", "line"}, {"value", line["line"]}}, true);
    xml.open("property", {{"name", "speed"}, {"value", text_of(line["speed"])}}, true);
    if (line.contains("burn_in")) {
        for (const char* count : kCounts)
            xml.open("property", {{"name", count}, {"value", text_of(line["burn_in"][count])}}, true);
    }
    xml.close("properties");
    if (line.contains("burn_in")) {
        const auto& b = line["burn_in"];
        xml.open("testcase", {{"classname", classname}, {"name", "burn-in"}, {"time", seconds(c.seconds)}});
        device.property(xml);
        if (c.errors) {
            line_error(xml, device, line["error"]);
        } else if (c.failures) {
            const auto& failed = b["first_failed_frame"];
            const std::string message = device.named(
                text_of(b["frames_failed"]) + " of " +
                std::to_string(b["frames_passed"].get<std::uint64_t>() + b["frames_failed"].get<std::uint64_t>()) +
                " frames failed, bit error rate " + rate(b["bit_error_rate"]) + " over " + text_of(b["bits_compared"]) +
                " bits, " + slips_words(b["bytes_missing"], b["bytes_extra"]) + "; first: " + frame_message(failed));
            std::string details = "first failed frame: loopback " + text_of(failed["loopback"]) + ", " +
                                  test_name(failed) + ", at " + text_of(failed["at"]) + "\n" + frame_details(failed);
            xml.text("failure", {{"message", message}, {"type", "burn-in"}}, message + "\n" + details);
        }
        xml.text("system-out", {}, burn_in_counts(b, signal));
        xml.close("testcase");
    } else {
        for (const auto& test : line["tests"]) {
            Xml::Attributes attributes = {{"classname", classname},
                                          {"name", test_name(test)},
                                          {"time", seconds(test["wall_time_s"].get<double>())}};
            if (test["verdict"] != "FAIL" && device.line.empty()) {
                xml.open("testcase", attributes, true);
                continue;
            }
            xml.open("testcase", attributes);
            device.property(xml);
            if (test["verdict"] != "FAIL") {
                xml.close("testcase");
                continue;
            }
            const std::string message = device.named(frame_message(test));
            xml.text("failure", {{"message", message}, {"type", "frame"}}, message + "\n" + frame_details(test));
            xml.close("testcase");
        }
        if (c.errors) {
            for (const std::string& case_name : cases_not_run(line, burn_in)) {
                xml.open("testcase", {{"classname", classname}, {"name", case_name}, {"time", seconds(0)}});
                device.property(xml);
                line_error(xml, device, line["error"]);
                xml.close("testcase");
            }
        }
    }
    xml.close("testsuite");
}

} // namespace

std::string xml_escaped(std::string_view text, XmlPlace place)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = xml_character_length(text);
        if (length == 0) {
            out += '?';
            text.remove_prefix(1);
            continue;
        }
        switch (text[0]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t':
        case '\n':
        case '\r':
            // A reader turns them into spaces in an attribute, unless they are references.
            if (place == XmlPlace::attribute) out += "&#" + std::to_string(static_cast<int>(text[0])) + ";";
            else out += text[0];
            break;
        default: out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

std::string junit_text(const nlohmann::json& document)
{
    const bool burn_in = document.contains("schema_version");
    SuiteCounts all;
    for (const auto& line : document["lines"]) {
        SuiteCounts c = counts_of(line, burn_in);
        all.tests += c.tests;
        all.failures += c.failures;
        all.errors += c.errors;
        all.seconds = std::max(all.seconds, c.seconds); // the lines run at once
    }
    const nlohmann::json signal = document.value("signal", nlohmann::json());
    Xml xml;
    xml.open("testsuites", {{"name", "scopetest loopback"},
                            {"tests", std::to_string(all.tests)},
                            {"failures", std::to_string(all.failures)},
                            {"errors", std::to_string(all.errors)},
                            {"time", seconds(all.seconds)}});
    for (const auto& line : document["lines"]) write_suite(xml, line, burn_in, signal);
    xml.close("testsuites");
    return xml.take();
}

} // namespace app
