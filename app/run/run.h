#pragma once
// One run of the program on one line, as one object. Its parts are its
// members, made in their order and gone in the reverse: the log, the line
// (after the log, so that a log that cannot be written is found before the
// line is touched) and the capture, the screen and its console, the RX terminal's view,
// the keyboard, the
// terminal's raw mode, the records of a loopback or the burn-in's counts,
// the progress shown, the line's trouble and the failure reasons; while the
// program runs, one fan-out tells them what the tests and the line tell
// (run_observers.h).
//
// go() builds the stand-in PC on them and runs the program's main. However
// it ends (Q, the keys running out, a signal, a lost line) the program
// unwinds to go(), and the machine goes in one order: I/O stopped,
// com_close run if the program did not get to it, the line closed (its
// lock released, a pty link removed); then the operator's terminal is
// restored, and the run says what it came to: the summary of a burn-in of
// its own, and the line's entry to its output (run_output.h).
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/process/signals.h"
#include "app/progress/line_progress.h"
#include "app/progress/progress_thread.h"
#include "app/results/burn_in.h"
#include "app/results/loopback_records.h"
#include "app/run/failure_reasons.h"
#include "app/run/line_trouble.h"
#include "app/run/notices.h"
#include "app/run/run_observers.h"
#include "app/run/run_output.h"
#include "app/settings/options.h"
#include "bus/bus_watch.h"
#include "bus/capture.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/ending.h"
#include "pc/keyboard.h"
#include "pc/line/open_line.h"
#include "pc/machine.h"
#include "pc/rx_display.h"
#include "pc/terminal.h"
#include "pc/traffic_log.h"

namespace app {

// What a run has of the process it runs in.
struct RunContext {
    pc::Ending& ending;               // the run's own
    SignalWatcher* signals = nullptr; // a run of its own process: the process's signal watcher
    RunSlot* slot = nullptr;          // a rack's run: where its entries and counts go
};

// A run that cannot begin: what the command line names cannot be had
// (kUsage: a log, a --line that names no line) or the line cannot be
// (kUntested); `hint` is a message printed after it.
class RunError : public std::runtime_error {
public:
    RunError(int exit_status, const std::string& message, std::string shown_after = {})
        : std::runtime_error(message), status(exit_status), hint(std::move(shown_after))
    {}
    int status;
    std::string hint;
};

class Run {
public:
    // Opens the parts in order. Throws RunError, and pc::RunEnded when the
    // run ends while the line is waited for.
    Run(const Options& options, RunContext context, RunOutput& output, std::string started);
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run();

    // Runs the program until it ends; then the summary and the line's
    // entry; the exit status.
    int go();

private:
    void run_program(RunObservers& observers);
    void watch_the_bus(pc::Machine& machine);
    void tap_the_lines(pc::Machine& machine);
    int finish();
    bool tell_the_watch();
    nlohmann::json entry(bool last, int signal) const;
    std::optional<std::string> error() const;

    const Options& m_options;
    RunContext m_context;
    RunOutput& m_output;
    const std::string m_started;
    pc::RealClock m_clock;
    const bool m_screen_on_terminal;
    const bool m_plain; // the screen of a run without an operator, to a file or a pipe: plain lines
    std::unique_ptr<pc::TrafficLog> m_log;
    std::unique_ptr<bus::Capture> m_capture;
    std::unique_ptr<bus::BusWatch> m_watch;     // a monitor's: the bus's frames counted and shown
    std::unique_ptr<pc::TrafficSink> m_traffic; // all of them, where there are several
    pc::line::OpenedLine m_line;                // until the machine takes it
    pc::line::OpenedLine m_app_line;            // a tap's application side, until the machine takes it
    std::unique_ptr<pc::ScreenSink> m_screen;
    pc::Console m_console;
    std::unique_ptr<pc::RxDisplay> m_display; // the RX terminal's view; nullptr for characters
    std::unique_ptr<pc::Keyboard> m_keyboard;
    std::optional<pc::TerminalMode> m_terminal;
    LoopbackRecords m_records;
    std::optional<BurnIn> m_burn_in;
    LineProgress m_own_progress;        // a burn-in's of its own, when shown
    LineProgress* m_progress = nullptr; // a burn-in's, where it is shown: its own, or its rack's
    std::unique_ptr<ProgressThread> m_shown;
    std::optional<LineTrouble> m_trouble;
    NoticePrinter m_operator;
    FailureReasons m_reasons;
    std::optional<pc::line::LineErrors> m_line_errors; // as the line's device counted them, where it does
    pc::Nanoseconds m_watch_began = 0;                 // a monitor's listening began, or a tap's joining
    std::uint64_t m_tapped[2] = {0, 0};                // a tap's bytes sent on to the device and to the application
    std::uint64_t m_speed_changes = 0;                 // a tap's, as a far end set them
    unsigned m_final_speed = 0;                        // the speed a tap ended at
};

} // namespace app
