#pragma once
// The command line of the Linux program: what it reads into the run's
// settings, and the text of --help.
#include <span>
#include <stdexcept>

#include "app/settings/options.h"

namespace app {

// A command line that asks for nothing this program does; the message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments after the program's name. Throws UsageError.
Options parse_options(std::span<const char* const> args);

// The text of --help.
const char* usage_text();

} // namespace app
