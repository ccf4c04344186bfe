// What a script reads of how a run ended: a failing cable, a line that
// could not be tested, a typo and a signal each their own, for one line's
// run and a rack alike.
#include <gtest/gtest.h>

#include "app/settings/exit_status.h"

namespace {

TEST(ExitStatus, OfARunsOutcome)
{
    using app::RunOutcome;
    struct Row {
        const char* what;
        RunOutcome outcome;
        int status;
    };
    const Row rows[] = {
        {"every line passed", {}, 0},
        {"a line failed", {.failed = true}, 1},
        {"a line could not be tested", {.untested = true}, 4},
        {"some failed, others could not be tested", {.failed = true, .untested = true}, 5},
        {"Q, or the keys ran out", {.ended = 0}, 0},
        {"a line's trouble ended the run, after a failed test", {.ended = 4, .failed = true}, 4},
        {"--stop-on-fail ended a burn-in", {.ended = 1, .failed = true}, 1},
        {"a signal", {.signal = 2}, 130},
        {"a signal after a failure", {.signal = 15, .failed = true}, 143},
        {"a signal after an ending of another kind", {.ended = 4, .signal = 1}, 129},
        {"a signal while a report was written", {.signal = 2, .report_failed = true}, 130},
        {"a log not written", {.log_failed = true}, 4},
        {"a report not written after a failure", {.failed = true, .report_failed = true}, 5},
        {"a report not written after Q", {.ended = 0, .report_failed = true}, 4},
    };
    for (const Row& row : rows) EXPECT_EQ(app::exit_status_of(row.outcome), row.status) << row.what;
}

} // namespace
