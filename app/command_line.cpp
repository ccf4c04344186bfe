#include "app/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "app/rack/line_label.h"
#include "app/rack_file.h"
#include "pc/uart8250.h"
#include "serial/baud_rate.h"

namespace app {

const char* usage_text()
{
    return "usage: scopetest [LINE] [--line LINE] [--baud BPS] [--log FILE] [--wait] [--rx-view VIEW]\n"
           "                 [--tx-end END]\n"
           "       scopetest --run loopback [--line LINE]... [--baud BPS] [--report REPORT]... [--quiet] [--log FILE]\n"
           "                 [--repeat N] [--for DURATION] [--stop-on-fail] [--progress | --no-progress]\n"
           "       scopetest --rack FILE [any option of --run loopback, which then stands over the file's]\n"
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
           "  rfc2217://HOST:PORT  an RFC 2217 serial port server; the speed follows the menu\n"
           "  sim:wire       built-in wire loopback: every byte sent comes back\n"
           "  sim:wire?flip=P&drop=P&stall=MS&seed=N&frame=N\n"
           "                 the wire with faults: each byte flipped or dropped with\n"
           "                 probability P (a decimal from 0 to 1, as 0.001), once per frame\n"
           "                 of N bytes (514) a stall of MS\n"
           "  sim:echo       built-in far end that sends each burst back after a short gap\n"
           "  sim:silent     built-in line on which nothing answers\n"
           "\n"
           "\n"
           "--run loopback   runs the loopback test alone, with no keyboard, shows its\n"
           "                 screen and exits 0 for PASS, 1 for FAIL; with several --line,\n"
           "                 tests them all at once and prints a row per line\n"
           "--baud BPS       presets the speed, as the baud-rate screen would (default 9600):\n"
           "                 115200, 57600, 38400, 19200, 14400, 9600, 4800, 2400 or 1200\n"
           "--report json    after a loopback run, a JSON report on standard output (the\n"
           "                 screen then goes to standard error); --report FILE writes it to FILE\n"
           "--report junit:FILE  a JUnit XML report for CI systems, to FILE (--report junit\n"
           "                 to standard output); --report may be given more than once\n"
           "--report html:FILE  a page to look at, to FILE: a row per line, failed frames' bytes\n"
           "--quiet          no screen output from a loopback run\n"
           "--repeat N       a burn-in: N loopbacks on every line, with running counts of\n"
           "                 frames, bytes and bits, and a summary row per line\n"
           "--for DURATION   a burn-in that begins loopbacks for that long: 90s, 10m, 8h\n"
           "                 (with --repeat too, whichever limit comes first)\n"
           "--stop-on-fail   a burn-in ends a line's run at its first failed frame\n"
           "--progress       a burn-in's status a line a minute where no status line can\n"
           "                 stand (a file, a pipe); --no-progress: none, not even on a terminal\n"
           "--rack FILE      a loopback run of the lines a TOML file names, each with its\n"
           "                 label and speed, and the file's for, repeat, baud and reports\n"
           "--log FILE       every byte in and out, a line per burst: time, > or <, hex;\n"
           "                 with several lines a folder, a log per line: FILE/LABEL.log\n"
           "--rx-view VIEW   how the RX terminal shows what arrives: cp437 (the default),\n"
           "                 hex, or rtu (Modbus RTU frames, their gaps and CRC checks)\n"
           "--tx-end END     what ends a TX terminal line: nul (0x00, the default), cr, lf,\n"
           "                 crlf or none\n"
           "--list           the serial devices present: USB identity and port, busy (and\n"
           "                 by whom) or free; --list wide adds driver, names and links,\n"
           "                 --list json gives it all as JSON\n"
           "--wait           a tty device or server not there at the start is waited for,\n"
           "                 as a line that has gone is (without it: exit 4)\n"
           "Short forms: -b BPS (--baud), -l FILE (--log), -L (--list), -q (--quiet),\n"
           "-w (--wait), -h (--help), -V (--version).\n"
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

std::string_view value_of(std::span<const char* const> args, std::size_t& i, std::string_view name)
{
    std::string_view arg = args[i];
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=')
        return arg.substr(name.size() + 1);
    if (i + 1 >= args.size()) throw UsageError(std::string(name) + " needs a value (try --help)");
    return args[++i];
}

// The value of a short option: "-b 115200" or "-b115200".
std::string_view short_value(std::span<const char* const> args, std::size_t& i, std::string_view name,
                             std::string_view long_name)
{
    std::string_view arg = args[i];
    if (arg.size() > name.size()) return arg.substr(name.size());
    if (i + 1 >= args.size()) throw UsageError(std::string(name) + " (" + std::string(long_name) + ") needs a value");
    return args[++i];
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

// --list's optional format: --list=json, or --list json (--list goes alone,
// so a word after it can be nothing else).
ListFormat list_format(std::span<const char* const> args, std::size_t& i)
{
    std::string_view arg = args[i];
    std::string_view format = "table";
    if (arg.starts_with("--list=")) format = arg.substr(7);
    else if (i + 1 < args.size() && !std::string_view(args[i + 1]).starts_with("-")) format = args[++i];
    if (format == "table") return ListFormat::table;
    if (format == "wide") return ListFormat::wide;
    if (format == "json") return ListFormat::json;
    throw UsageError("--list " + std::string(format) + ": use --list, --list wide or --list json");
}

bool is_option(std::string_view arg, std::string_view name)
{
    return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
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

// A rack file's value read as the command line reads its own; an error says where it stands.
template <class Read> auto rack_value(const RackValue& value, Read read)
{
    try {
        return read(value.text);
    } catch (const UsageError& e) {
        throw UsageError("--rack " + value.where + ": " + e.what());
    }
}

// What a rack file gives, where the command line has not given it already.
void apply_rack_file(const std::string& path, Options& options, std::vector<std::string>& lines)
{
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
    options.stop_on_fail = options.stop_on_fail || rack.stop_on_fail;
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

// The files the traffic logs go to: --log's own for one line; with several,
// --log names a folder (there, or to be made), a log per line named by its
// label, each its own.
std::vector<std::string> log_files(const Options& options)
{
    if (options.log_path.empty()) return {};
    if (options.lines.size() == 1) return {options.log_path};
    struct stat st {};
    if (::stat(options.log_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        throw UsageError("--log " + options.log_path + ": with several lines, a folder for a log per line");
    std::vector<std::string> files;
    for (std::size_t i = 0; i < options.lines.size(); ++i) {
        files.push_back(line_log_path(options, i));
        for (std::size_t j = 0; j < i; ++j) {
            if (files[j] == files[i])
                throw UsageError("lines " + line_label(options, j) + " and " + line_label(options, i) +
                                 " would log to " + files[i] + "; give each line its own label");
        }
    }
    return files;
}

} // namespace

Options parse_options(std::span<const char* const> args)
{
    Options options;
    std::vector<std::string> lines;
    std::string rack_path;
    std::size_t list_words = 0; // --list and its format, if given apart
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version" || arg == "-V") {
            options.version = true;
        } else if (is_option(arg, "--list") || arg == "-L") {
            const std::size_t first = i;
            options.list = true;
            options.list_format = list_format(args, i);
            list_words = i - first + 1;
        } else if (arg == "--wait" || arg == "-w") {
            options.wait = true;
        } else if (!arg.starts_with("-")) {
            lines.emplace_back(arg); // the line, as a terminal program takes it
        } else if (arg.starts_with("-b")) {
            options.divisor = divisor_for(short_value(args, i, "-b", "--baud"));
        } else if (arg.starts_with("-l")) {
            options.log_path = std::string(short_value(args, i, "-l", "--log"));
            if (options.log_path.empty()) throw UsageError("--log needs a file name");
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (is_option(arg, "--line")) {
            lines.emplace_back(value_of(args, i, "--line"));
        } else if (is_option(arg, "--rack")) {
            rack_path = std::string(value_of(args, i, "--rack"));
            if (rack_path.empty()) throw UsageError("--rack needs a file name");
        } else if (is_option(arg, "--run")) {
            std::string_view what = value_of(args, i, "--run");
            if (what != "loopback") throw UsageError("--run " + std::string(what) + ": only --run loopback is known");
            options.run_loopback = true;
        } else if (is_option(arg, "--log")) {
            options.log_path = std::string(value_of(args, i, "--log"));
            if (options.log_path.empty()) throw UsageError("--log needs a file name");
        } else if (is_option(arg, "--report")) {
            options.reports.push_back(report_request(value_of(args, i, "--report")));
        } else if (is_option(arg, "--repeat")) {
            options.repeat = repeat_count(value_of(args, i, "--repeat"));
        } else if (is_option(arg, "--for")) {
            options.for_seconds = duration_seconds(value_of(args, i, "--for"));
        } else if (arg == "--stop-on-fail") {
            options.stop_on_fail = true;
        } else if (arg == "--progress" || arg == "--no-progress") {
            options.progress = arg == "--progress" ? Options::Progress::on : Options::Progress::off;
        } else if (is_option(arg, "--baud")) {
            options.divisor = divisor_for(value_of(args, i, "--baud"));
        } else if (is_option(arg, "--rx-view")) {
            options.rx_view = rx_view_named(value_of(args, i, "--rx-view"));
        } else if (is_option(arg, "--tx-end")) {
            options.tx_end = tx_end_bytes(value_of(args, i, "--tx-end"));
        } else {
            throw UsageError("unknown option '" + std::string(arg) + "' (try --help)");
        }
    }
    if (options.list && args.size() > list_words) throw UsageError("--list takes no other option");
    if (!rack_path.empty()) apply_rack_file(rack_path, options, lines);
    if (options.rack.size() == 1) options.take_rack_entry(options.rack.front()); // one line: run as one
    if (!lines.empty()) options.lines = std::move(lines);
    if (!options.run_loopback) {
        if (options.lines.size() > 1)
            throw UsageError("several --line go with --run loopback; the menu drives one line");
        if (!options.reports.empty()) throw UsageError("--report goes with --run loopback");
        if (options.quiet) throw UsageError("--quiet goes with --run loopback");
        if (options.repeat) throw UsageError("--repeat goes with --run loopback");
        if (options.for_seconds) throw UsageError("--for goes with --run loopback");
    } else if (options.tx_end != std::string(1, '\0')) {
        throw UsageError("--tx-end goes with the menu's TX terminal, not --run loopback");
    } else if (options.rx_view != bus::RxView::Characters) {
        throw UsageError("--rx-view goes with the menu's RX terminal, not --run loopback");
    }
    if (options.stop_on_fail && !options.burn_in())
        throw UsageError("--stop-on-fail goes with a burn-in: --repeat N or --for DURATION");
    if (options.progress != Options::Progress::automatic && !options.burn_in())
        throw UsageError(std::string(options.progress == Options::Progress::on ? "--progress" : "--no-progress") +
                         " goes with a burn-in: --repeat N or --for DURATION");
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
    const std::vector<std::string> logs = log_files(options);
    const std::vector<ReportRequest>& reports = options.reports;
    for (std::size_t a = 0; a < reports.size(); ++a) {
        for (std::size_t b = a + 1; b < reports.size(); ++b) {
            if (reports[a].on_stdout() && reports[b].on_stdout())
                throw UsageError("two reports on standard output; give each but one a file");
            if (!reports[a].on_stdout() && !reports[b].on_stdout() && same_file(reports[a].path, reports[b].path))
                throw UsageError("--report " + reports[a].path + " and --report " + reports[b].path +
                                 " are one file; give each its own");
        }
        for (const std::string& log : logs) {
            if (!reports[a].on_stdout() && same_file(log, reports[a].path))
                throw UsageError("--log " + log + " and --report " + reports[a].path +
                                 " are one file; give each its own");
        }
    }
    return options;
}

} // namespace app
