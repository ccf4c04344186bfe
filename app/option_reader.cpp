#include "app/option_reader.h"

#include <getopt.h>

#include <algorithm>
#include <string>

#include "app/usage_error.h"

namespace app {

namespace {

// getopt_long's code for a row's long name: beyond every character, so
// that a short name is its own code.
constexpr int kLongCode = 256;

const OptionRow& row_of_code(int code)
{
    if (code >= kLongCode) return option_row(static_cast<OptionId>(code - kLongCode));
    const auto rows = option_table();
    return *std::find_if(rows.begin(), rows.end(), [code](const OptionRow& row) { return row.short_name == code; });
}

// What getopt_long refused (':' a value left out, '?' the rest), said as
// this program says it; `typed` is the argument it refused, if a long option.
UsageError refused(int code, std::string_view typed)
{
    if (code == ':' && optopt >= kLongCode)
        return UsageError("--" + std::string(row_of_code(optopt).name) + " needs a value (try --help)");
    if (code == ':')
        return UsageError(std::string("-") + static_cast<char>(optopt) + " (--" +
                          std::string(row_of_code(optopt).name) + ") needs a value");
    if (optopt >= kLongCode)
        return UsageError("--" + std::string(row_of_code(optopt).name) + " takes no value (try --help)");
    if (optopt != 0) return UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "' (try --help)");
    const std::string_view name = typed.substr(2, typed.find('=') - 2);
    const std::vector<const OptionRow*> rows = rows_named_from(name);
    if (name.empty() || rows.size() < 2) return UsageError("unknown option '" + std::string(typed) + "' (try --help)");
    std::string named;
    for (const OptionRow* row : rows) named += (named.empty() ? "--" : ", --") + std::string(row->name);
    return UsageError("option '" + std::string(typed) + "' is ambiguous: " + named + " (try --help)");
}

} // namespace

std::vector<Argument> read_arguments(std::span<const char* const> args)
{
    std::vector<option> longs;
    std::string shorts = "-:"; // plain words in their places; a value left out told from an unknown option
    for (const OptionRow& row : option_table()) {
        const int has_arg = row.takes == Takes::nothing ? no_argument
                            : row.takes == Takes::value ? required_argument
                                                        : optional_argument;
        longs.push_back({row.name.data(), has_arg, nullptr, kLongCode + static_cast<int>(row.id)});
        if (row.short_name) shorts += row.short_name + std::string(static_cast<std::size_t>(has_arg), ':');
    }
    longs.push_back({});
    // getopt_long takes char**, but with "-" first in `shorts` it returns the
    // words in their order and moves none: the arguments are only read.
    char program[] = "scopetest";
    std::vector<char*> argv{program};
    for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size() + 1);

    std::vector<Argument> read;
    opterr = 0;
    optind = 0; // a command line of its own: getopt_long starts afresh
    for (int code; (code = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr)) != -1;) {
        if (code == ':' || code == '?') throw refused(code, argv[optind - 1]);
        read.push_back({code == 1 ? nullptr : &row_of_code(code),
                        optarg ? std::optional<std::string_view>(optarg) : std::nullopt});
    }
    for (int i = optind; i < argc; ++i) read.push_back({nullptr, argv[i]}); // the words after "--"
    return read;
}

} // namespace app
