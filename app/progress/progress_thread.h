#pragma once
// A burn-in's progress shown while it runs, on a thread of its own that
// wakes when the display has something to do (once a second: a status
// line's time, or a first failure to tell), reads the runs' counts and writes;
// the runs never wait for it. The same for one line as for a rack.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/progress/line_progress.h"
#include "app/progress/progress_display.h"
#include "app/settings/options.h"

namespace app {

// How a burn-in shows its progress, if at all: a status line when standard
// error is a terminal that no screen is written to (`screen_on_terminal`);
// lines where a status line cannot stand: a file or a pipe (every ten
// minutes, or a minute with --progress), and with --progress the terminal
// the screen is on (whose screen shows the loopbacks otherwise). Never with
// --no-progress.
std::optional<ProgressDisplay::Mode> progress_mode(const Options& options, bool screen_on_terminal);

class ProgressThread {
public:
    // Starts showing the lines' progress. Call before the runs start, on
    // the thread that will destroy it (it takes `stderr` over on a
    // terminal). Throws pc::SystemError, std::system_error when no thread
    // can be had.
    ProgressThread(ProgressDisplay::Mode mode, const Options& options, std::vector<ProgressDisplay::Line> lines);
    ProgressThread(const ProgressThread&) = delete;
    ProgressThread& operator=(const ProgressThread&) = delete;
    // Stops, and clears the status line: call once the runs have ended.
    ~ProgressThread();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The thread, or none when it cannot be had: the burn-in goes on without.
std::unique_ptr<ProgressThread> show_progress(ProgressDisplay::Mode mode, const Options& options,
                                              std::vector<ProgressDisplay::Line> lines);

} // namespace app
