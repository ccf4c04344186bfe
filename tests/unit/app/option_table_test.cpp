// The option table and what is written from it: --help fits a terminal and
// names every option, and the speeds it lists are the baud-rate screen's.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/option_table.h"

namespace {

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
