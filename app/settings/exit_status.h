#pragma once
// The exit status, in one place: what a script reads of how a run ended,
// so that a typo, a missing adapter and a failing cable are each their own.
//
//   0      every line tested passed (a loopback run), or the operator quit
//   1      a line failed: what came back was not what went out (the cable,
//          the far end)
//   2      the command line asks for what cannot be: an unknown option or
//          value, a --line that names no kind of line, a log or report that
//          cannot be opened; nothing was opened
//   4      a line could not be tested: missing, busy, lost, a setting it
//          refused, nothing at its far end; or a result that could not be
//          written (a full disk)
//   5      both 1 and 4: some lines failed, others could not be tested
//   70     a fault of the program itself
//   128+N  ended by signal N
namespace app {

constexpr int kPassed = 0, kFailed = 1, kUsage = 2, kUntested = 4, kInternal = 70;

// What the lines of a run came to: kPassed, or kFailed and kUntested
// together as they apply.
constexpr int exit_status(bool failed, bool untested)
{
    return (failed ? kFailed : 0) | (untested ? kUntested : 0);
}

// How a run ended, for its exit status: a run of one line or a rack alike.
struct RunOutcome {
    // The status an ending of the run's own posted before its end: 0 after
    // Q or the keys running out, kFailed at --stop-on-fail, kUntested for
    // a line's trouble; -1 for none (the run came to its own end).
    int ended = -1;
    int signal = 0;        // the first signal that came, 0 for none
    bool failed = false;   // a line's verdict is FAIL
    bool untested = false; // a line's verdict is ERROR: it could not be tested
    bool log_failed = false;
    bool report_failed = false; // a report was not written whole
};

// The one rule: a signal decides; else the ending posted, else what the
// lines came to; a log or report not written adds kUntested.
constexpr int exit_status_of(const RunOutcome& outcome)
{
    if (outcome.signal) return 128 + outcome.signal;
    const int status = outcome.ended >= 0 ? outcome.ended : exit_status(outcome.failed, outcome.untested);
    return outcome.log_failed || outcome.report_failed ? status | kUntested : status;
}

} // namespace app
