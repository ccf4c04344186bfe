// The command line: what each option sets, and the combinations refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

app::Options parse(std::vector<const char*> args)
{
    return app::parse_options(args);
}

TEST(Options, Defaults)
{
    app::Options o = parse({});
    EXPECT_EQ(o.lines, std::vector<std::string>{app::kDefaultLine}) << "one line: the PC's COM1";
    EXPECT_FALSE(o.run_loopback);
    EXPECT_EQ(o.divisor, 0) << "no preset";
    EXPECT_EQ(o.loopback_divisor(), 12) << "a loopback run at the program's own 9600";
    EXPECT_TRUE(o.reports.empty());
}

TEST(Options, EveryLineOfALoopbackRunInOrder)
{
    app::Options o = parse({"--run", "loopback", "--line", "sim:wire", "--line=sim:silent", "--baud=115200", "--report",
                            "json", "--quiet"});
    EXPECT_EQ(o.lines, (std::vector<std::string>{"sim:wire", "sim:silent"}));
    EXPECT_TRUE(o.run_loopback);
    EXPECT_EQ(o.divisor, 1);
    EXPECT_EQ(o.reports, (std::vector<app::ReportRequest>{{app::ReportFormat::json, ""}}));
    EXPECT_TRUE(o.reports[0].on_stdout());
    EXPECT_TRUE(o.quiet);
}

TEST(Options, ReportsInEachFormatAndPlace)
{
    using app::ReportFormat;
    struct Row {
        const char* given;
        app::ReportRequest request;
    };
    const Row rows[] = {
        {"json", {ReportFormat::json, ""}},                // standard output
        {"-", {ReportFormat::json, ""}},                   // the same
        {"rig.json", {ReportFormat::json, "rig.json"}},    // a file: JSON, as ever
        {"json:rig", {ReportFormat::json, "rig"}},         // JSON to a file of any name
        {"json:-", {ReportFormat::json, ""}},              // standard output again
        {"junit:ci.xml", {ReportFormat::junit, "ci.xml"}}, // JUnit XML
        {"junit:-", {ReportFormat::junit, ""}},
        {"junit", {ReportFormat::junit, ""}},
        {"html:rig.html", {ReportFormat::html, "rig.html"}}, // a page to look at
        {"./junit:x", {ReportFormat::json, "./junit:x"}},    // a file whose name has a colon
    };
    for (const Row& row : rows) {
        app::Options o = parse({"--run", "loopback", "--report", row.given});
        ASSERT_EQ(o.reports.size(), 1u) << row.given;
        EXPECT_EQ(o.reports[0], row.request) << row.given;
        EXPECT_EQ(o.reports[0].on_stdout(), row.request.on_stdout()) << row.given;
    }
    app::Options both = parse({"--run", "loopback", "--report", "json", "--report=junit:ci.xml"});
    EXPECT_EQ(both.reports,
              (std::vector<app::ReportRequest>{{ReportFormat::json, ""}, {ReportFormat::junit, "ci.xml"}}))
        << "in the order given";
    EXPECT_TRUE(both.reports[0].on_stdout());
    EXPECT_FALSE(parse({"--run", "loopback", "--report", "junit:ci.xml"}).reports[0].on_stdout());
}

TEST(Options, BurnInLimits)
{
    struct Row {
        std::vector<const char*> args;
        std::uint64_t repeat;
        std::int64_t for_seconds;
    };
    const Row rows[] = {
        {{"--repeat", "5"}, 5, 0},                                     // loopbacks
        {{"--repeat=18446744073709551615"}, 18446744073709551615u, 0}, // the most there can be
        {{"--for", "90s"}, 0, 90},                                     // seconds
        {{"--for=90"}, 0, 90},                                         // a bare number is seconds
        {{"--for", "10m"}, 0, 600},                                    // minutes
        {{"--for", "8h"}, 0, 8 * 3600},                                // hours
        {{"--for", "2d"}, 0, 2 * 86400},                               // days
        {{"--repeat", "3", "--for", "1h"}, 3, 3600},                   // whichever comes first
    };
    for (const Row& row : rows) {
        std::vector<const char*> args = {"--run", "loopback"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        app::Options o = parse(args);
        EXPECT_EQ(o.repeat, row.repeat) << row.args[0];
        EXPECT_EQ(o.for_seconds, row.for_seconds) << row.args[0];
        EXPECT_TRUE(o.burn_in()) << row.args[0];
    }
    EXPECT_FALSE(parse({"--run", "loopback"}).burn_in());
    EXPECT_TRUE(parse({"--run", "loopback", "--for", "1m", "--stop-on-fail"}).stop_on_fail);
}

TEST(Options, ABurnInsProgressAskedForOrOff)
{
    using Progress = app::Options::Progress;
    EXPECT_EQ(parse({"--run", "loopback", "--for", "1m"}).progress, Progress::automatic);
    EXPECT_EQ(parse({"--run", "loopback", "--for", "1m", "--progress"}).progress, Progress::on);
    EXPECT_EQ(parse({"--run", "loopback", "--repeat", "9", "--no-progress"}).progress, Progress::off);
}

TEST(Options, TxLineEnds)
{
    EXPECT_EQ(parse({}).tx_end, std::string(1, '\0')) << "a NUL by default";
    const std::pair<const char*, std::string> ends[] = {
        {"nul", std::string(1, '\0')}, {"cr", "\r"}, {"lf", "\n"}, {"crlf", "\r\n"}, {"none", ""}};
    for (const auto& [name, bytes] : ends) EXPECT_EQ(parse({"--tx-end", name}).tx_end, bytes) << name;
}

TEST(Options, RxViews)
{
    EXPECT_EQ(parse({}).rx_view, bus::RxView::Characters) << "the PC's own characters by default";
    EXPECT_EQ(parse({"--rx-view", "cp437"}).rx_view, bus::RxView::Characters);
    EXPECT_EQ(parse({"--rx-view", "hex"}).rx_view, bus::RxView::Hex);
    EXPECT_EQ(parse({"--rx-view=rtu"}).rx_view, bus::RxView::Rtu);
}

TEST(Options, ListAloneInAFormat)
{
    EXPECT_FALSE(parse({}).list);
    struct Row {
        std::vector<const char*> args;
        app::ListFormat format;
    };
    const Row rows[] = {
        {{"--list"}, app::ListFormat::table},        {{"--list=table"}, app::ListFormat::table},
        {{"--list", "wide"}, app::ListFormat::wide}, {{"--list=wide"}, app::ListFormat::wide},
        {{"--list", "json"}, app::ListFormat::json}, {{"--list=json"}, app::ListFormat::json},
        {{"-L", "wide"}, app::ListFormat::wide},
    };
    for (const Row& row : rows) {
        app::Options o = parse(row.args);
        EXPECT_TRUE(o.list) << row.args.size();
        EXPECT_EQ(o.list_format, row.format) << row.args.back();
    }
}

TEST(Options, EachSpeedHasItsDivisor)
{
    const std::pair<const char*, std::uint16_t> speeds[] = {{"115200", 1}, {"57600", 2}, {"38400", 3},
                                                            {"19200", 6},  {"14400", 8}, {"9600", 12},
                                                            {"4800", 24},  {"2400", 48}, {"1200", 96}};
    for (auto [bps, divisor] : speeds) {
        EXPECT_EQ(parse({"--baud", bps}).divisor, divisor) << bps; // the menu takes a preset too
        EXPECT_EQ(pc::speed_bps(divisor), std::stoul(bps));
    }
}

TEST(Options, Refused)
{
    const std::vector<std::vector<const char*>> refused = {
        {"--baud", "300"},
        {"--baud", "9600.0"},
        {"--baud"},
        {"--run", "menu"},
        {"--line", "sim:wire", "--line", "sim:echo"}, // the menu drives one line
        {"--report", "json"},                         // only a loopback run reports
        {"--quiet"},
        {"--run", "loopback", "--report", ""},
        {"--log", ""}, // a log that would record nothing
        {"--log="},
        {"--run", "loopback", "--line", "sim:wire", "--line", "sim:echo", "--log", "/dev/null"}, // not a folder
        {"--frobnicate"},
        {"--list", "--line", "sim:wire"}, // --list goes alone
        {"--list", "json", "--quiet"},
        {"--list", "xml"},
        {"--list="},
        {"--list", "json", "wide"},
        {"--list", "json", "/dev/ttyUSB0"}, // a line, given plainly
        {"--help", "--list"},
        {"--repeat", "3"}, // a burn-in is a loopback run
        {"--for", "10m"},
        {"--run", "loopback", "--stop-on-fail"}, // a single run has no failure to stop at
        {"--run", "loopback", "--progress"},     // nor a night to show
        {"--run", "loopback", "--no-progress"},
        {"--run", "loopback", "--repeat", "0"},
        {"--run", "loopback", "--repeat", "-1"},
        {"--run", "loopback", "--repeat", "3x"},
        {"--run", "loopback", "--for", "0s"},
        {"--run", "loopback", "--for", "1.5h"},
        {"--run", "loopback", "--for", "10 m"},
        {"--run", "loopback", "--for", "10w"},
        {"--run", "loopback", "--for", "s"},
        {"--run", "loopback", "--for", "99999999999999999999s"},
        {"--run", "loopback", "--for", "200000000d"},                   // beyond the clock's range in nanoseconds
        {"--run", "loopback", "--report", "json", "--report", "junit"}, // two on standard output
        {"--run", "loopback", "--report", "-", "--report", "junit:-"},
        {"--run", "loopback", "--report", "junit:"},
        {"--run", "loopback", "--report", "json:"},
        {"--run", "loopback", "--report", "r.xml", "--report", "junit:r.xml"}, // one file, two reports
        {"--run", "loopback", "--report", "junit:r.xml", "--report", "junit:./r.xml"},
        {"--run", "loopback", "--log", "r.xml", "--report", "json", "--report", "junit:r.xml"},
        {"--tx-end", "CR"},
        {"--tx-end", "lfcr"},
        {"--run", "loopback", "--tx-end", "cr"}, // no TX terminal to end lines of
        {"--rx-view", "ascii"},
        {"--run", "loopback", "--rx-view", "hex"}, // no RX terminal
        {"--run", "loopback", "--line", "sim:wire", "--line", "sim:echo", "--line", "sim:wire", "--report",
         "junit:ci.xml"}, // a line twice, and JUnit would show one of its cases
    };
    for (const auto& args : refused) {
        std::string shown;
        for (const char* a : args) shown += std::string(a) + " ";
        EXPECT_THROW(parse(args), app::UsageError) << shown;
    }
}

// --log and --report must not write into one file, whatever names reach it;
// standard output (--report json or -) is no file.
TEST(Options, LogAndReportAreTwoFiles)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("options_test." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "report.json").put('x');
    std::ofstream(dir / "other.json").put('x');
    fs::create_hard_link(dir / "report.json", dir / "hard.json");
    fs::create_symlink(dir / "report.json", dir / "soft.json");
    const std::string d = dir.string() + "/";

    struct Row {
        std::string log, report;
        bool one_file;
    };
    const Row rows[] = {
        {"run.json", "run.json", true},                      // the same text, whether the file is there or not
        {d + "report.json", d + "hard.json", true},          // a hard link
        {d + "soft.json", d + "report.json", true},          // a symbolic link
        {d + "sub/../report.json", d + "report.json", true}, // another path to an existing file
        {d + "new.json", d + "./new.json", true},            // one that does not exist yet: same directory and name
        {d + "sub/../new.json", d + "new.json", true},
        {d + "report.json", d + "other.json", false},
        {d + "new.json", d + "sub/new.json", false},
        {d + "new.json", d + "report.json", false},
        {"json", "json", false}, // the report on standard output, the log in a file named json
        {"-", "-", false},
    };
    for (const Row& row : rows) {
        std::vector<const char*> args = {"--run", "loopback", "--log", row.log.c_str(), "--report", row.report.c_str()};
        if (!row.one_file) {
            EXPECT_NO_THROW(parse(args)) << row.log << " " << row.report;
            continue;
        }
        try {
            parse(args);
            ADD_FAILURE() << row.log << " and " << row.report << " were both taken";
        } catch (const app::UsageError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "--log " + row.log + " and --report " + row.report + " are one file; give each its own");
        }
    }
    EXPECT_FALSE(fs::exists(dir / "new.json")) << "nothing is made by reading the command line";
    fs::remove_all(dir);
}

// No report and no log is the rack file the run reads, whatever names it:
// the night's configuration is not written over.
TEST(Options, NothingIsWrittenOverTheRackFile)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("options_test_rack_file." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string d = dir.string() + "/";
    auto rack = [&](const std::string& name, const std::string& extra) {
        std::ofstream(d + name) << extra << "[[line]]\nlabel = \"bay1\"\nline = \"sim:wire\"\n"
                                << "[[line]]\nlabel = \"night\"\nline = \"sim:echo\"\n";
        return d + name;
    };
    const std::string night = rack("night.toml", "");
    fs::create_symlink(night, d + "link.toml");
    fs::create_hard_link(night, d + "hard.toml");
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {{"--rack", night, "--report", "json:" + night},
         "--report " + night + " is the rack file --rack " + night + "; give the report its own"},
        {{"--rack", night, "--report", "junit:" + d + "link.toml"},
         "--report " + d + "link.toml is the rack file --rack " + night + "; give the report its own"},
        {{"--rack", d + "hard.toml", "--report", "html:" + night},
         "--report " + night + " is the rack file --rack " + d + "hard.toml; give the report its own"},
        {{"--rack", rack("inside.toml", "reports = [\"" + d + "inside.toml\"]\n")},
         "--report " + d + "inside.toml is the rack file --rack " + d + "inside.toml; give the report its own"},
        {{"--rack", rack("night.log", ""), "--log", d},
         "--log " + d + "night.log is the rack file --rack " + d + "night.log; give the log its own"},
    };
    for (const Row& row : rows) {
        std::vector<const char*> args;
        for (const std::string& a : row.args) args.push_back(a.c_str());
        try {
            parse(args);
            ADD_FAILURE() << row.message << ": taken";
        } catch (const app::UsageError& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }
    EXPECT_NO_THROW(parse({"--rack", night.c_str(), "--report", (d + "night.json").c_str(), "--log", d.c_str()}));
    fs::remove_all(dir);
}

// With several lines, --log names a folder with a log per line, named by
// the line's label: two lines of one label would share a log.
TEST(Options, ARacksLogsEachTheirOwn)
{
    app::Options o = parse({"--run", "loopback", "--line", "sim:wire", "--line", "sim:echo", "--log", "night"});
    EXPECT_EQ(o.log_path, "night") << "the folder; each run is given its file";
    try {
        parse({"--run", "loopback", "--line", "sim:wire", "--line", "sim:echo", "--line", "sim?wire", "--log", "n"});
        ADD_FAILURE() << "two lines were given one log";
    } catch (const app::UsageError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "lines sim:wire and sim?wire would log to n/sim_wire.log; give each line its own label");
    }
    EXPECT_THROW(parse({"--run", "loopback", "--line", "sim:wire", "--line", "sim:echo", "--log", ".", "--report",
                        "./sim_echo.log"}),
                 app::UsageError)
        << "a report into a line's log";
}

// Short forms take their values attached or apart, and cluster; a long name
// may be shortened as far as it names one option; the line may stand anywhere.
TEST(Options, ShortFormsAndShortenedNames)
{
    struct Row {
        std::vector<const char*> args;
        std::uint16_t divisor;
        std::string line;
    };
    const Row rows[] = {
        {{"-b115200", "sim:wire"}, 1, "sim:wire"},
        {{"sim:wire", "-b", "57600"}, 2, "sim:wire"},
        {{"--ba=1200", "--lin", "sim:echo"}, 96, "sim:echo"},
        {{"--bau", "2400", "--line=sim:echo"}, 48, "sim:echo"},
        {{"--", "-b"}, 0, "-b"}, // after "--", a line whatever its name
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        app::Options o = parse(row.args);
        EXPECT_EQ(o.divisor, row.divisor);
        EXPECT_EQ(o.lines, std::vector<std::string>{row.line});
    }
    app::Options o = parse({"--run", "loopback", "-qwl", "night.log", "--line", "sim:wire"});
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.wait);
    EXPECT_EQ(o.log_path, "night.log");
}

// A tap joins two lines: two names of one are refused, whatever names
// them; two new pseudo-terminals, or two simulated lines, are two. Only
// stat is called, on /dev/null and links made to it here.
TEST(Options, ATapOfOneLineTwiceIsRefused)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(::testing::TempDir()) / ("tap-lines." + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string link = (folder / "null").string(), other = (folder / "again").string();
    fs::create_symlink("/dev/null", link);
    fs::create_symlink(link, other);
    struct Row {
        const char* name;
        std::string device, app;
        bool refused;
    };
    const std::string stale = (folder / "ttyV0").string(); // nothing there yet
    const Row rows[] = {
        {"one_path_twice", "/dev/null", "/dev/null", true},
        {"a_link_to_it", link, "/dev/null", true},
        {"links_to_one_device", link, other, true},
        {"the_pseudo_terminal_the_tap_makes", stale, "pty:" + stale, true},
        {"two_pseudo_terminal_links_alike", "pty:" + stale, "pty:" + stale, true},
        {"another_path_to_it_not_there_yet", stale, "pty:" + (folder / "." / "ttyV0").string(), true},
        {"one_server_two_ways", "tcp:127.0.0.1:4001", "rfc2217://127.0.0.1:4001", true},
        {"two_new_pseudo_terminals", "pty", "pty", false},
        {"two_simulated_lines", "sim:echo", "sim:echo", false},
        {"another_device", "/dev/null", "/dev/zero", false},
        {"another_server_port", "tcp:127.0.0.1:4001", "tcp:127.0.0.1:4002", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool refused = false;
        try {
            parse({row.device.c_str(), "--tap", row.app.c_str()});
        } catch (const app::UsageError& e) {
            refused = std::string(e.what()).find("are one line") != std::string::npos;
        }
        EXPECT_EQ(refused, row.refused);
    }
    fs::remove_all(folder);
}

// What the command line cannot be read as, each said once and plainly.
TEST(Options, Messages)
{
    const std::pair<std::vector<const char*>, std::string> rows[] = {
        {{"--line"}, "--line needs a value (try --help)"},
        {{"--baud"}, "--baud needs a value (try --help)"},
        {{"-b"}, "-b (--baud) needs a value"},
        {{"-ql"}, "-l (--log) needs a value"},
        {{"--frobnicate"}, "unknown option '--frobnicate' (try --help)"},
        {{"--frobnicate=3"}, "unknown option '--frobnicate=3' (try --help)"},
        {{"-x"}, "unknown option '-x' (try --help)"},
        {{"-qx"}, "unknown option '-x' (try --help)"},
        {{"--quiet=yes"}, "--quiet takes no value (try --help)"},
        {{"--li", "sim:echo"}, "option '--li' is ambiguous: --line, --list (try --help)"},
        {{"--re=json"}, "option '--re=json' is ambiguous: --report, --repeat (try --help)"},
        {{"--run", "menu"}, "--run menu: only --run loopback is known"},
        {{"--rack="}, "--rack needs a file name"},
        {{"--list", "--help"}, "--list takes no other option"},
        {{"-L", "json", "sim:wire"}, "--list takes no other option"},
        {{"--quiet"}, "--quiet goes with --run loopback, --monitor or --tap"},
        {{"--tap="}, "--tap needs the application's line, as pty:/tmp/ttyV0"},
        {{"--tap", "pty", "--monitor"},
         "--tap sends on what each side sends, and --monitor never sends: give one of them"},
        {{"--tap", "pty", "--run", "loopback"},
         "--tap joins two lines, and --run loopback tests lines: give one of them"},
        {{"--tap", "pty", "--line", "a", "--line", "b"},
         "several --line go with --run loopback; a tap joins one line to --tap's"},
        {{"--tap", "pty", "--report", "html:x.html"}, "--report: a tap's report is JSON; give json or json:FILE"},
        {{"--tap", "pty", "--rx-view", "rtu"}, "--rx-view goes with the menu's RX terminal, not --run loopback"},
        {{"--tap", "pty:/tmp/ttyV0", "/tmp/ttyV0"},
         "--tap pty:/tmp/ttyV0 and /tmp/ttyV0 are one line, and a tap joins two: give the device's line and the "
         "application's"},
        {{"--monitor", "--run", "loopback"}, "--monitor never sends, and --run loopback does: give one of them"},
        {{"--monitor", "--line", "a", "--line", "b"},
         "several --line go with --run loopback; a monitor listens to one line"},
        {{"--monitor", "--report", "junit:x.xml"}, "--report: a monitor's report is JSON; give json or json:FILE"},
        {{"--monitor", "--tx-end", "cr"}, "--tx-end goes with the menu's TX terminal, not --run loopback"},
        {{"--run", "loopback", "--tx-end", "nul"}, "--tx-end goes with the menu's TX terminal, not --run loopback"},
        {{"--run", "loopback", "--rx-view", "cp437"}, "--rx-view goes with the menu's RX terminal, not --run loopback"},
        {{"--run", "loopback", "--no-progress"}, "--no-progress goes with a burn-in: --repeat N or --for DURATION"},
        {{"--line", "sim:wire", "sim:echo"}, "several --line go with --run loopback; the menu drives one line"},
    };
    for (const auto& [args, message] : rows) {
        try {
            parse(args);
            ADD_FAILURE() << args[0] << " was taken";
        } catch (const app::UsageError& e) {
            EXPECT_EQ(std::string(e.what()), message) << args[0];
        }
    }
}

// A rack file's stop_on_fail goes with a burn-in, as --stop-on-fail does.
TEST(Options, ARackFilesStopOnFailGoesWithABurnIn)
{
    const std::string path = ::testing::TempDir() + "/options_test_rack." + std::to_string(::getpid()) + ".toml";
    std::ofstream(path) << "stop_on_fail = true\n[[line]]\nline = \"sim:wire\"\n";
    try {
        parse({"--rack", path.c_str()});
        ADD_FAILURE() << "stop_on_fail was taken without a burn-in";
    } catch (const app::UsageError& e) {
        EXPECT_STREQ(e.what(), "--stop-on-fail goes with a burn-in: --repeat N or --for DURATION");
    }
    app::Options o = parse({"--rack", path.c_str(), "--for", "1m"});
    EXPECT_TRUE(o.stop_on_fail);
    EXPECT_EQ(o.lines, std::vector<std::string>{"sim:wire"});
    std::filesystem::remove(path);
}

TEST(Options, UnknownSpeedListsTheNine)
{
    try {
        parse({"--baud", "300"});
        FAIL();
    } catch (const app::UsageError& e) {
        EXPECT_STREQ(e.what(), "--baud 300: use one of 115200 57600 38400 19200 14400 9600 4800 2400 1200");
    }
}

} // namespace
