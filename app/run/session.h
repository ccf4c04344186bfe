#pragma once
// One run of the program on one line, from the options to the exit status.
//
// The run's owners are made in order (the report and the log, the line,
// the screen and keyboard, the terminal's raw mode, the machine) and the
// program's main runs on the machine. However it ends (Q, the keys running
// out, a signal, a lost line) the program unwinds to here, and the owners
// go in one order: I/O stopped, com_close run if the program did not get
// to it, the line closed (its lock released, a pty link removed), the
// operator's terminal restored. The exit status is the one the ending
// posted, else the loopback run's verdict, else 0.
#include "app/process/signals.h"
#include "app/progress/line_progress.h"
#include "app/settings/options.h"
#include "pc/ending.h"

namespace app {

// A burn-in's counts are published to `progress` as they come, when given
// (a rack's run: the rack shows them); a run of its own shows them itself.
int run_session(const Options& options, pc::Ending& ending, SignalWatcher* signals, LineProgress* progress = nullptr);

} // namespace app
