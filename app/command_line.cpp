#include "app/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "app/option_reader.h"
#include "app/option_table.h"
#include "app/rack/line_label.h"
#include "app/rack_file.h"
#include "pc/line/open_line.h"
#include "pc/uart8250.h"
#include "serial/baud_rate.h"

namespace app {

std::string usage_text()
{
    return "usage: scopetest [LINE] [--line LINE] [--baud BPS] [--log FILE] [--wait]\n"
           "                 [--rx-view VIEW] [--tx-end END]\n"
           "       scopetest --run loopback [--line LINE]... [--baud BPS]\n"
           "                 [--report REPORT]... [--quiet] [--log FILE] [--wait]\n"
           "                 [--repeat N] [--for DURATION] [--stop-on-fail]\n"
           "                 [--progress | --no-progress]\n"
           "       scopetest LINE --tap APP [--baud BPS] [--for DURATION]\n"
           "                 [--report json|FILE] [--quiet] [--log FILE] [--capture FILE]\n"
           "       scopetest --rack FILE [any option of --run loopback, which then stands\n"
           "                 over the file's]\n"
           "       scopetest --list [wide|json] | --help | --version\n"
           "\n"
           "Serial-link test utility for the PC-based oscilloscope: RX and TX terminals,\n"
           "manual RTU frames, random noise, a loopback self-test and the line speed,\n"
           "chosen from a text menu, on one serial line.\n"
           "\n"
           "LINE (default /dev/ttyS0), given plainly or with --line:\n"
           "  /dev/ttyUSB0   a serial device, or any tty path (locked while in use)\n"
           "  pty            a new pseudo-terminal; its path is printed on stderr\n"
           "  pty:LINK       a new pseudo-terminal, with LINK made a symlink to it\n"
           "  tcp:HOST:PORT  raw TCP, as to a device server in raw mode\n"
           "  rfc2217://HOST:PORT  an RFC 2217 serial port server; the speed follows the\n"
           "                 menu\n"
           "  sim:wire       built-in wire loopback: every byte sent comes back\n"
           "  sim:wire?flip=P&drop=P&stall=MS&seed=N&frame=N\n"
           "                 the wire with faults: each byte flipped or dropped with\n"
           "                 probability P (a decimal from 0 to 1, as 0.001), once per\n"
           "                 frame of N bytes (514) a stall of MS\n"
           "  sim:echo       built-in far end that sends each burst back after a short gap\n"
           "  sim:silent     built-in line on which nothing answers\n"
           "\n" +
           options_help() +
           "\n"
           "Exit status: 0 after Q (or PASS); 1 for FAIL (what came back was not what went\n"
           "out); 2 for a command line that asks for what cannot be (nothing opened); 4 for\n"
           "a line that could not be tested (missing, busy, lost) or a result not written;\n"
           "5 for both 1 and 4; 70 for a fault of the program; 128+N after signal N.\n";
}

namespace {

// The divisor of a speed the baud-rate screen offers.
std::uint16_t divisor_for(std::string_view bps)
{
    std::string offered;
    for (std::uint16_t divisor : scopetest::divisors) {
        std::string speed = std::to_string(pc::speed_bps(divisor));
        if (bps == speed) return divisor;
        offered += " " + speed;
    }
    throw UsageError("--baud " + std::string(bps) + ": use one of" + offered);
}

// The RX terminal's view, by its name.
bus::RxView rx_view_named(std::string_view name)
{
    if (name == "cp437") return bus::RxView::Characters;
    if (name == "hex") return bus::RxView::Hex;
    if (name == "rtu") return bus::RxView::Rtu;
    throw UsageError("--rx-view " + std::string(name) + ": use cp437, hex or rtu");
}

// The bytes that end a TX terminal line, by their name.
std::string tx_end_bytes(std::string_view name)
{
    if (name == "nul") return std::string(1, '\0');
    if (name == "cr") return "\r";
    if (name == "lf") return "\n";
    if (name == "crlf") return "\r\n";
    if (name == "none") return "";
    throw UsageError("--tx-end " + std::string(name) + ": use nul, cr, lf, crlf or none");
}

// A whole number from 1 on, for an option's message when it is not one.
std::optional<std::uint64_t> count_of(std::string_view text)
{
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

std::uint64_t repeat_count(std::string_view text)
{
    if (auto count = count_of(text)) return *count;
    throw UsageError("--repeat " + std::string(text) + ": a number of loopbacks from 1 on");
}

// A duration in whole seconds, minutes, hours or days (90s, 10m, 8h, 2d;
// a bare number is seconds), short enough that its nanoseconds fit.
std::int64_t duration_seconds(std::string_view text)
{
    constexpr std::uint64_t kLongest = 9'000'000'000; // seconds: about 285 years, within the clock's range
    std::string_view number = text;
    std::uint64_t unit = 1;
    if (!number.empty()) {
        switch (number.back()) {
        case 's': unit = 1, number.remove_suffix(1); break;
        case 'm': unit = 60, number.remove_suffix(1); break;
        case 'h': unit = 3600, number.remove_suffix(1); break;
        case 'd': unit = 86400, number.remove_suffix(1); break;
        }
    }
    auto count = count_of(number);
    if (!count || *count > kLongest / unit)
        throw UsageError("--for " + std::string(text) + ": a whole number of seconds, minutes, hours or days, " +
                         "as 90s, 10m or 8h");
    return static_cast<std::int64_t>(*count * unit);
}

// json or - (standard output), junit, html, json:FILE, junit:FILE,
// html:FILE (- for standard output), or a FILE for JSON.
ReportRequest report_request(std::string_view text)
{
    if (text.empty()) throw UsageError("--report needs json, junit:FILE or a file name");
    if (text == "json" || text == "-") return {ReportFormat::json, ""};
    if (text == "junit") return {ReportFormat::junit, ""};
    if (text == "html") return {ReportFormat::html, ""};
    for (auto [prefix, format] : {std::pair{std::string_view("json:"), ReportFormat::json},
                                  std::pair{std::string_view("junit:"), ReportFormat::junit},
                                  std::pair{std::string_view("html:"), ReportFormat::html}}) {
        if (!text.starts_with(prefix)) continue;
        std::string_view path = text.substr(prefix.size());
        if (path.empty())
            throw UsageError("--report " + std::string(text) + " needs a file name (- for standard output)");
        return {format, path == "-" ? "" : std::string(path)};
    }
    return {ReportFormat::json, std::string(text)};
}

// --timestamps' kind, by its name.
bus::Stamp stamps_named(std::string_view name)
{
    if (name == "wall") return bus::Stamp::wall;
    if (name == "delta") return bus::Stamp::delta;
    throw UsageError("--timestamps " + std::string(name) +
                     ": use wall (the time of day) or delta (since the line before)");
}

// --list's format, by its name.
ListFormat list_format_named(std::string_view name)
{
    if (name == "table") return ListFormat::table;
    if (name == "wide") return ListFormat::wide;
    if (name == "json") return ListFormat::json;
    throw UsageError("--list " + std::string(name) + ": use --list, --list wide or --list json");
}

// The device and inode of an existing file; none when stat finds nothing.
std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

// Whether two file names given to the program would write into one file:
// the same text; the same existing file by another name (a link, another
// path); or, when neither is there yet, the same name in the same directory,
// since a first run makes both files ("x.json" and "./x.json"). Only stat is
// called: nothing is made or opened.
bool same_file(const std::string& a, const std::string& b)
{
    if (a == b) return true;
    auto file_a = identity(a);
    auto file_b = identity(b);
    if (file_a || file_b) return file_a == file_b;
    auto directory = [](const std::string& path) {
        std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    };
    auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    auto directory_a = identity(directory(a));
    return name(a) == name(b) && directory_a && directory_a == identity(directory(b));
}

// Whether two character devices, both there, are one device (two nodes, or a node and a link).
bool same_device(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

// Whether the two lines a tap would join are one: tty paths of one file
// (a link to it, another path) or one device; a pseudo-terminal's link and
// a path or link that would be it; one server's host and port. Two new
// pseudo-terminals, or simulated lines, are two. Only stat is called:
// nothing is opened. A line that names none is told of when it is opened.
bool same_line(const std::string& a, const std::string& b)
{
    using pc::line::LineAddress;
    LineAddress x, y;
    try {
        x = pc::line::parse_line_address(a, 1);
        y = pc::line::parse_line_address(b, 1);
    } catch (const pc::line::BadLineAddress&) {
        return false;
    }
    const auto named = [](const LineAddress& l) {
        return l.kind == LineAddress::Kind::Tty || (l.kind == LineAddress::Kind::Pty && !l.path.empty());
    };
    if (named(x) && named(y)) return same_file(x.path, y.path) || same_device(x.path, y.path);
    const auto served = [](const LineAddress& l) {
        return l.kind == LineAddress::Kind::Tcp || l.kind == LineAddress::Kind::Rfc2217;
    };
    return served(x) && served(y) && x.path == y.path && x.port == y.port;
}

// A rack file's value read as the command line reads its own; an error says where it stands.
template <class Read> auto rack_value(const RackValue& value, Read read)
{
    try {
        return read(value.text);
    } catch (const UsageError& e) {
        throw UsageError("--rack " + value.where + ": " + e.what());
    }
}

// What the command line gives beside the options it sets.
struct Given {
    std::vector<std::string> lines;        // --line and plain words, in order
    std::string rack_path;                 // --rack
    std::vector<const OptionRow*> options; // each option given, in order; a rack file's too
};

// What a rack file gives, where the command line has not given it already.
void apply_rack_file(const std::string& path, Options& options, Given& given)
{
    std::vector<std::string>& lines = given.lines;
    RackFile rack;
    try {
        rack = read_rack_file(path);
    } catch (const BadRackFile& e) {
        throw UsageError(std::string("--rack ") + e.what());
    }
    if (!lines.empty()) throw UsageError("--rack names the lines; give no --line with it");
    options.run_loopback = true;
    const bool speed_given = options.divisor != 0; // stands over every line's own
    if (!speed_given && rack.baud) options.divisor = rack_value(*rack.baud, divisor_for);
    if (!options.for_seconds && !options.repeat) {
        if (rack.duration) options.for_seconds = rack_value(*rack.duration, duration_seconds);
        if (rack.repeat) options.repeat = rack_value(*rack.repeat, repeat_count);
    }
    if (rack.stop_on_fail) {
        options.stop_on_fail = true;
        given.options.push_back(&option_row(OptionId::stop_on_fail)); // it goes with a burn-in here too
    }
    if (options.reports.empty()) {
        for (const RackValue& report : rack.reports) options.reports.push_back(rack_value(report, report_request));
    }
    for (const RackLine& line : rack.lines) {
        for (const RackEntry& other : options.rack) {
            if (other.label == line.label)
                throw UsageError("--rack " + line.line.where + ": the label '" + line.label +
                                 "' is another line's too; give each line its own");
        }
        lines.push_back(line.line.text);
        std::uint16_t own = line.baud && !speed_given ? rack_value(*line.baud, divisor_for) : std::uint16_t{0};
        options.rack.push_back({line.label, own});
    }
}

// The files a line's output goes to (--log, --capture): the option's own
// for one line; with several, it names a folder (there, or to be made), a
// file per line named by its label, each its own.
struct LineFiles {
    const char* option; // "--log"
    const char* files;  // "a log"
    const char* verb;   // "log to"
    std::string (*file_of)(const Options&, std::size_t);
};
std::vector<std::string> line_files(const Options& options, const std::string& path, const LineFiles& kind)
{
    if (path.empty()) return {};
    if (options.lines.size() == 1) return {path};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        throw UsageError(std::string(kind.option) + " " + path + ": with several lines, a folder for " + kind.files +
                         " per line");
    std::vector<std::string> files;
    for (std::size_t i = 0; i < options.lines.size(); ++i) {
        files.push_back(kind.file_of(options, i));
        for (std::size_t j = 0; j < i; ++j) {
            if (files[j] == files[i])
                throw UsageError("lines " + line_label(options, j) + " and " + line_label(options, i) + " would " +
                                 kind.verb + " " + files[i] + "; give each line its own label");
        }
    }
    return files;
}

// Reads the command line into `options`; gives what else it holds.
Given read_command_line(std::span<const char* const> args, Options& options)
{
    Given given;
    const std::vector<Argument> arguments = read_arguments(args);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& [row, value] = arguments[i];
        if (!row) {
            given.lines.emplace_back(*value); // the line, as a terminal program takes it
            continue;
        }
        given.options.push_back(row);
        switch (row->id) {
        case OptionId::line: given.lines.emplace_back(*value); break;
        case OptionId::run:
            if (*value != "loopback")
                throw UsageError("--run " + std::string(*value) + ": only --run loopback is known");
            options.run_loopback = true;
            break;
        case OptionId::baud: options.divisor = divisor_for(*value); break;
        case OptionId::report: options.reports.push_back(report_request(*value)); break;
        case OptionId::quiet: options.quiet = true; break;
        case OptionId::repeat: options.repeat = repeat_count(*value); break;
        case OptionId::for_duration: options.for_seconds = duration_seconds(*value); break;
        case OptionId::stop_on_fail: options.stop_on_fail = true; break;
        case OptionId::progress: options.progress = Options::Progress::on; break;
        case OptionId::no_progress: options.progress = Options::Progress::off; break;
        case OptionId::rack:
            given.rack_path = *value;
            if (given.rack_path.empty()) throw UsageError("--rack needs a file name");
            break;
        case OptionId::log:
            options.log_path = *value;
            if (options.log_path.empty()) throw UsageError("--log needs a file name");
            break;
        case OptionId::monitor: options.monitor = true; break;
        case OptionId::tap:
            options.tap_line = *value;
            if (options.tap_line.empty()) throw UsageError("--tap needs the application's line, as pty:/tmp/ttyV0");
            break;
        case OptionId::terminal: options.terminal = true; break;
        case OptionId::capture:
            options.capture_path = *value;
            if (options.capture_path.empty()) throw UsageError("--capture needs a file name");
            break;
        case OptionId::rx_view: options.rx_view = rx_view_named(*value); break;
        case OptionId::timestamps: options.stamps = stamps_named(*value); break;
        case OptionId::tx_end:
            options.tx_end = tx_end_bytes(*value);
            options.tx_end_given = true;
            break;
        case OptionId::list: {
            // --list=json, or --list json: --list goes alone, so a plain word after it can be nothing else.
            std::optional<std::string_view> format = value;
            if (!format && i + 1 < arguments.size() && !arguments[i + 1].row) format = arguments[++i].value;
            options.list = true;
            options.list_format = list_format_named(format.value_or("table"));
            break;
        }
        case OptionId::wait: options.wait = true; break;
        case OptionId::help: options.help = true; break;
        case OptionId::version: options.version = true; break;
        }
    }
    for (const OptionRow* row : given.options) {
        if (row->goes_with == GoesWith::alone && (given.options.size() > 1 || !given.lines.empty()))
            throw UsageError("--" + std::string(row->name) + " takes no other option");
    }
    return given;
}

// Each option given goes with the run asked for, as its row says; and
// what no row can say.
void check_combinations(const Options& options, const Given& given)
{
    if (options.monitor && options.run_loopback)
        throw UsageError("--monitor never sends, and --run loopback does: give one of them");
    if (options.tap() && options.monitor)
        throw UsageError("--tap sends on what each side sends, and --monitor never sends: give one of them");
    if (options.tap() && options.run_loopback)
        throw UsageError("--tap joins two lines, and --run loopback tests lines: give one of them");
    if (options.terminal && (options.run_loopback || options.monitor || options.tap()))
        throw UsageError(std::string("--terminal is a terminal of its own, not ") +
                         (options.monitor ? "--monitor"
                          : options.tap() ? "--tap"
                                          : "--run loopback") +
                         ": give one of them");
    for (const ReportRequest& report : options.reports) {
        if ((options.monitor || options.tap()) && report.format != ReportFormat::json)
            throw UsageError(std::string("--report: a ") + (options.tap() ? "tap" : "monitor") +
                             "'s report is JSON; give json or json:FILE");
    }
    if (!options.run_loopback && options.lines.size() > 1)
        throw UsageError(std::string("several --line go with --run loopback; ") +
                         (options.monitor ? "a monitor listens to one line"
                          : options.tap() ? "a tap joins one line to --tap's"
                                          : "the menu drives one line"));
    if (options.tap() && same_line(options.lines.front(), options.tap_line))
        throw UsageError("--tap " + options.tap_line + " and " + options.lines.front() +
                         " are one line, and a tap joins two: give the device's line and the application's");
    for (const OptionRow* row : given.options) {
        bool fits = true;
        switch (row->goes_with) {
        case GoesWith::anything:
        case GoesWith::alone: break;
        case GoesWith::rx_terminal:
        case GoesWith::tx_terminal: fits = !options.run_loopback && !options.monitor && !options.tap(); break;
        case GoesWith::loopback: fits = options.run_loopback; break;
        case GoesWith::unattended: fits = options.run_loopback || options.monitor || options.tap(); break;
        case GoesWith::burn_in: fits = options.burn_in(); break;
        }
        if (!fits)
            throw UsageError("--" + std::string(row->name) + " goes with " +
                             std::string(goes_with_text(row->goes_with)));
    }
    // A line given twice would give two cases of each name in JUnit XML, of
    // which GitLab keeps the first. Without one it may be meant (two sim:wire
    // lines load the rack, two pty lines are two pseudo-terminals); a rack
    // file's lines are named by their labels, each its own.
    const bool junit = std::any_of(options.reports.begin(), options.reports.end(),
                                   [](const ReportRequest& r) { return r.format == ReportFormat::junit; });
    for (auto line = options.lines.begin(); junit && options.rack.empty() && line != options.lines.end(); ++line) {
        if (std::find(options.lines.begin(), line, *line) != line)
            throw UsageError("--line " + *line + " is given twice, and a JUnit report keeps one case of a name; " +
                             "give each line once");
    }
}

// No two of the files a run writes are one file, and none is the rack file
// it reads (which would be the night's configuration written over).
void check_output_files(const Options& options, const std::string& rack_path)
{
    struct Output {
        const char* option;
        std::string path;
    };
    std::vector<Output> files;
    for (const std::string& log : line_files(options, options.log_path, {"--log", "a log", "log to", line_log_path}))
        files.push_back({"--log", log});
    for (const std::string& capture :
         line_files(options, options.capture_path, {"--capture", "a capture", "capture to", line_capture_path}))
        files.push_back({"--capture", capture});
    bool on_stdout = false;
    for (const ReportRequest& report : options.reports) {
        if (report.on_stdout() && on_stdout)
            throw UsageError("two reports on standard output; give each but one a file");
        on_stdout = on_stdout || report.on_stdout();
        if (!report.on_stdout()) files.push_back({"--report", report.path});
    }
    for (const Output& file : files) {
        if (!rack_path.empty() && same_file(file.path, rack_path))
            throw UsageError(std::string(file.option) + " " + file.path + " is the rack file --rack " + rack_path +
                             "; give the " + (file.option + 2) + " its own");
    }
    for (std::size_t a = 0; a < files.size(); ++a) {
        for (std::size_t b = a + 1; b < files.size(); ++b) {
            if (same_file(files[a].path, files[b].path))
                throw UsageError(std::string(files[a].option) + " " + files[a].path + " and " + files[b].option + " " +
                                 files[b].path + " are one file; give each its own");
        }
    }
}

} // namespace

Options parse_options(std::span<const char* const> args)
{
    Options options;
    Given given = read_command_line(args, options);
    if (!given.rack_path.empty()) apply_rack_file(given.rack_path, options, given);
    if (options.rack.size() == 1) options.take_rack_entry(options.rack.front()); // one line: run as one
    if (!given.lines.empty()) options.lines = std::move(given.lines);
    check_combinations(options, given);
    check_output_files(options, given.rack_path);
    return options;
}

} // namespace app
