#pragma once
// The command line's words as getopt_long reads them by the option table
// (app/option_table.h): each option with its value, and the plain words
// (the lines) in their places.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/option_table.h"

namespace app {

// An option and its value, if one is given; a plain word has no row.
struct Argument {
    const OptionRow* row;
    std::optional<std::string_view> value;
};

// The arguments after the program's name, in their order. Throws
// UsageError (app/usage_error.h) for what cannot be read: an option
// unknown or shortened to a beginning of several, a value left out, or a
// value given to an option that takes none.
std::vector<Argument> read_arguments(std::span<const char* const> args);

} // namespace app
