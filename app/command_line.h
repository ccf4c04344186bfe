#pragma once
// The command line of the Linux program: what it reads into the run's
// settings, and the text of --help.
#include <span>
#include <string>

#include "app/settings/options.h"
#include "app/usage_error.h"

namespace app {

// Reads the arguments after the program's name. Throws UsageError, and
// RackFileSignalled (app/rack_file.h) when a signal ends a rack file's reading.
Options parse_options(std::span<const char* const> args);

// The text of --help; its option section is the option table's (app/option_table.h).
std::string usage_text();

} // namespace app
