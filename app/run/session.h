#pragma once
// One run of the program on one line, from the options to the exit status:
// its output opened (a report that cannot be is the command line's error),
// then the run itself (app/run/run.h). A run that cannot begin says why on
// standard error and in its line's entry.
#include "app/run/run.h"
#include "app/settings/options.h"

namespace app {

int run_session(const Options& options, RunContext context);

} // namespace app
