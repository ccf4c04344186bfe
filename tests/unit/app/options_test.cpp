// The command line: what each option sets, and the combinations refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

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
    EXPECT_FALSE(o.report_on_stdout());
    EXPECT_TRUE(o.report.empty());
}

TEST(Options, EveryLineOfALoopbackRunInOrder)
{
    app::Options o = parse({"--run", "loopback", "--line", "sim:wire", "--line=sim:silent", "--baud=115200", "--report",
                            "json", "--quiet"});
    EXPECT_EQ(o.lines, (std::vector<std::string>{"sim:wire", "sim:silent"}));
    EXPECT_TRUE(o.run_loopback);
    EXPECT_EQ(o.divisor, 1);
    EXPECT_EQ(o.report, "json");
    EXPECT_TRUE(o.report_on_stdout());
    EXPECT_TRUE(o.quiet);
}

TEST(Options, ListAlone)
{
    EXPECT_TRUE(parse({"--list"}).list);
    EXPECT_FALSE(parse({}).list);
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
        {"--run", "loopback", "--line", "sim:wire", "--line", "sim:echo", "--log", "x.log"},
        {"--frobnicate"},
        {"--list", "--line", "sim:wire"}, // --list goes alone
        {"--help", "--list"},
    };
    for (const auto& args : refused) {
        std::string shown;
        for (const char* a : args) shown += std::string(a) + " ";
        EXPECT_THROW(parse(args), app::UsageError) << shown;
    }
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
