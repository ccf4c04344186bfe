#pragma once
// A loopback run over several lines at once: one run of the program per
// line, each a process of its own (each owns its port and its lock, and the
// program's globals, as a single run does), forked from this one before it
// starts any thread, so that a rack of hundreds starts in milliseconds.
// Their reports are gathered into one summary row per line and, with
// --report, into one document; their messages go straight to standard
// error.
#include "app/settings/options.h"

namespace app {

// In this process: 0 when every line passed, 2 when a line could not be
// tested, else 1; 128+N when signal N ended the runs, after every run was
// told to stop and has ended (and, in a burn-in, after the summary and the
// report of what was done). In a forked run, its own exit status, for
// main to return. Call before any thread exists.
int run_many_lines(const Options& options);

} // namespace app
