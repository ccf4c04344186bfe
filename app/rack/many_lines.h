#pragma once
// A loopback run over several lines at once: one run of the program per
// line in this process, on a pool of threads, one a processor (each run
// owns its port and its lock, and the program's globals), all started
// together, so that a rack of a thousand lines starts in milliseconds and
// costs what its runs do. Each run writes its reports (a burn-in's
// checkpoints, then its last) to a pipe of its own, as a single run writes
// to its standard output; they are gathered into one summary row per line
// and, with --report, into one document; their messages go straight to
// standard error.
//
// A run's failure, or a run stuck on its line, touches no other: each has
// its own ending, its errors end it alone, and nothing of it is shared but
// the process. A fault that ends the process (a crash) ends every run; a
// burn-in's reports then keep what its last checkpoint held.
#include "app/settings/options.h"

namespace app {

// The exit status of what the lines came to (app/settings/exit_status.h);
// 128+N when signal N ended the runs, after every run was told to stop and
// has ended (and, in a burn-in, after the summary and the report of what
// was done). Call before any thread exists.
int run_many_lines(const Options& options);

} // namespace app
