#pragma once
// A loopback run over several lines at once: one run of this program per
// line (each owns its port and its lock, as a single run does), their
// reports gathered into one summary row per line and, with --report, into
// one document.
#include "app/options.h"

namespace app {

// Exit status: 0 when every line passed, 2 when a line could not be tested,
// else 1; 128+N when signal N ended the runs.
int run_many_lines(const Options& options);

} // namespace app
