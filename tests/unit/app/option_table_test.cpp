// The option table against what is installed beside the program: the bash
// completion and the manual page name exactly its options (and the manual
// Wireshark's extcap arguments, in a section of their own), --help fits a
// terminal, and the speeds each lists are the baud-rate screen's, as the
// report schema's are.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "app/extcap/extcap_call.h"
#include "app/option_table.h"

namespace {

std::string dist_file(const std::string& name)
{
    std::ifstream in(SCOPETEST_TEST_DATA "/../../dist/" + name);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> table_long_names()
{
    std::set<std::string> names;
    for (const app::OptionRow& row : app::option_table()) names.insert("--" + std::string(row.name));
    return names;
}

// The row of "--baud" or "-b"; none for a name the table lacks.
const app::OptionRow* row_named(const std::string& name)
{
    for (const app::OptionRow& row : app::option_table()) {
        if (name == "--" + std::string(row.name) || (row.short_name && name == std::string("-") + row.short_name))
            return &row;
    }
    return nullptr;
}

// The words of `text` that are options ("--baud", "-b"), in order.
std::vector<std::string> option_words(const std::string& text)
{
    static const std::regex word(R"re((^|[\s"',;\[\]|()])(--?[A-Za-z][-A-Za-z0-9]*)(?=$|[\s"',;.\[\]|()=]))re");
    std::vector<std::string> words;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
        words.push_back((*it)[2]);
    return words;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The manual page's source as it reads: "\-" a hyphen, font changes gone.
std::string manual_as_read()
{
    std::string page = std::regex_replace(dist_file("scopetest.1.in"), std::regex(R"(\\-)"), "-");
    return std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
}

// Each name a word list or tag gives is one the table has, and a short
// name stands with its own long one.
void expect_names_of_the_table(const std::vector<std::string>& names, const std::string& where)
{
    for (const std::string& name : names) {
        const app::OptionRow* row = row_named(name);
        if (!row) {
            ADD_FAILURE() << where << " names " << name << ", which the table lacks";
            continue;
        }
        if (name.starts_with("--") || row->short_name == 0) continue;
        const std::string own = "--" + std::string(row->name);
        EXPECT_TRUE(std::find(names.begin(), names.end(), own) != names.end())
            << where << ": " << name << " without " << own;
    }
}

TEST(OptionTable, CompletionOffersEveryOptionTheTableHas)
{
    const std::string completion = dist_file("scopetest.bash-completion");
    // The options offered for a word that begins with '-'.
    std::smatch offered;
    ASSERT_TRUE(std::regex_search(completion, offered, std::regex(R"re(compgen -W "(--[^"]*)")re")));
    const std::vector<std::string> words = option_words(offered[1]);
    EXPECT_EQ(std::set<std::string>(words.begin(), words.end()), table_long_names());

    // The case arms that complete a value ("--baud | -b)"): each option that
    // takes one has its arm, under its short name too.
    std::set<std::string> with_arms;
    static const std::regex arm(R"(^\s*(-[-A-Za-z]+(\s*\|\s*-[-A-Za-z]+)*)\))");
    for (const std::string& line : lines_of(completion)) {
        std::smatch names;
        if (!std::regex_search(line, names, arm)) continue;
        const std::vector<std::string> in_arm = option_words(names[1]);
        expect_names_of_the_table(in_arm, "the completion's arm " + std::string(names[1]));
        with_arms.insert(in_arm.begin(), in_arm.end());
    }
    for (const app::OptionRow& row : app::option_table()) {
        if (row.takes == app::Takes::nothing) continue;
        EXPECT_TRUE(with_arms.contains("--" + std::string(row.name))) << "no value completed for --" << row.name;
        if (!row.short_name) continue;
        EXPECT_TRUE(with_arms.contains(std::string("-") + row.short_name)) << "none for -" << row.short_name;
    }

    // The speeds, slowest first, as numbers go.
    std::smatch speeds;
    ASSERT_TRUE(std::regex_search(completion, speeds, std::regex(R"re(--baud \| -b\)[^"]*"([0-9 ]*)")re")));
    const std::vector<unsigned> fastest_first = app::offered_speeds();
    std::string expected;
    for (auto speed = fastest_first.rbegin(); speed != fastest_first.rend(); ++speed)
        expected += (expected.empty() ? "" : " ") + std::to_string(*speed);
    EXPECT_EQ(speeds[1], expected);
}

TEST(OptionTable, ManualPageDescribesEveryOptionTheTableHas)
{
    const std::string page = manual_as_read();
    const std::size_t options_at = page.find("\n.SH OPTIONS\n");
    ASSERT_NE(options_at, std::string::npos);
    const std::string options = page.substr(options_at, page.find("\n.SH ", options_at + 1) - options_at);

    // The tag of each entry in OPTIONS (the line after .TP).
    std::set<std::string> described;
    const std::vector<std::string> lines = lines_of(options);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP") continue;
        const std::vector<std::string> names = option_words(lines[i + 1]);
        expect_names_of_the_table(names, "the manual's entry " + lines[i + 1]);
        described.insert(names.begin(), names.end());
    }
    for (const app::OptionRow& row : app::option_table()) {
        EXPECT_TRUE(described.contains("--" + std::string(row.name))) << "no entry for --" << row.name;
        if (!row.short_name) continue;
        EXPECT_TRUE(described.contains(std::string("-") + row.short_name)) << "no entry for -" << row.short_name;
    }
    // Nowhere, synopsis and examples included, a long option the program
    // lacks; Wireshark's arguments in their section alone, each of them.
    const std::size_t wireshark_at = page.find("\n.SH WIRESHARK\n");
    ASSERT_NE(wireshark_at, std::string::npos);
    const std::size_t wireshark_end = page.find("\n.SH ", wireshark_at + 1);
    const std::string wireshark = page.substr(wireshark_at, wireshark_end - wireshark_at);
    const std::vector<std::string_view> extcap = app::extcap_argument_names();
    auto is_extcap = [&extcap](const std::string& name) {
        return std::find(extcap.begin(), extcap.end(), name.substr(2)) != extcap.end();
    };
    for (const std::string& name : option_words(page.substr(0, wireshark_at) + page.substr(wireshark_end))) {
        EXPECT_TRUE(!name.starts_with("--") || row_named(name)) << "the manual names " << name;
    }
    std::set<std::string> named_there;
    for (const std::string& name : option_words(wireshark)) {
        EXPECT_TRUE(!name.starts_with("--") || row_named(name) || is_extcap(name)) << "the manual names " << name;
        named_there.insert(name);
    }
    for (std::string_view name : extcap) {
        EXPECT_TRUE(named_there.contains("--" + std::string(name))) << "WIRESHARK does not name --" << name;
    }

    const std::size_t baud = options.find("\n.BI --baud ");
    ASSERT_NE(baud, std::string::npos);
    const std::string entry = options.substr(baud, options.find("\n.TP", baud) - baud);
    EXPECT_NE(entry.find(app::offered_speeds_text() + "."), std::string::npos) << entry;
}

TEST(OptionTable, ReportSchemasSpeedsAreTheScreens)
{
    const nlohmann::json schema = nlohmann::json::parse(dist_file("report.schema.json"));
    const nlohmann::json& speeds = schema["definitions"]["line"]["properties"]["speed"]["enum"];
    EXPECT_EQ(speeds.get<std::vector<unsigned>>(), app::offered_speeds());
}

TEST(OptionTable, HelpFitsATerminalAndNamesEveryOption)
{
    const std::string help = app::usage_text();
    std::set<std::string> described;
    for (const std::string& line : lines_of(help)) {
        EXPECT_LE(line.size(), 79u) << line;
        if (line.starts_with("--")) described.insert(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(described, table_long_names()) << "a row each";
    for (const std::string& name : option_words(help)) EXPECT_NE(row_named(name), nullptr) << "--help names " << name;
    // The speeds, however the lines fall.
    const std::string one_line = std::regex_replace(help, std::regex(R"(\n +)"), " ");
    EXPECT_NE(one_line.find("--baud BPS"), std::string::npos);
    EXPECT_NE(one_line.find(app::offered_speeds_text()), std::string::npos);
}

} // namespace
