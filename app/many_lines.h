#pragma once
// A loopback run over several lines at once: one run of this program per
// line (each owns its port and its lock, as a single run does), their
// reports gathered into one summary row per line and, with --report, into
// one document.
#include "app/options.h"
#include "pc/ending.h"

namespace app {

// Exit status: 0 when every line passed, 2 when a line could not be tested,
// else 1; the ending's status (128+N after signal N) when one was posted,
// after every run was told to stop and has ended.
int run_many_lines(const Options& options, const pc::Ending& ending);

} // namespace app
