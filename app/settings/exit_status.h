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

// A status that also could not tell all it found (a log or report that
// could not be written): a signal's stands as it is.
constexpr int with_untested(int status)
{
    return status > 128 ? status : status | kUntested;
}

} // namespace app
