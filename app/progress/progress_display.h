#pragma once
// What a burn-in shows while it runs. On a terminal: a status line,
// redrawn at most once a second, and a notice when a line first fails,
// saying what failed. Elsewhere (standard error a file or a pipe: a CI
// log): the notices, and the same status as a line of its own every ten
// minutes, or once a minute when asked, so that a night shows life and
// the time of its first failure. The counts are the runs' own
// (LineProgress), read as they stand.
//
// It does not wait: its owner calls tick() when next() says, on any clock
// (a manual one in tests).
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/progress/line_progress.h"
#include "app/progress/status_text.h"
#include "pc/clock.h"

namespace app {

// Where the display writes.
class ProgressOutput {
public:
    virtual ~ProgressOutput() = default;
    // The status line in place of the one before (on a terminal), or a line
    // of its own.
    virtual void status(std::string_view text) = 0;
    // A line of its own, above the status line.
    virtual void notice(std::string_view text) = 0;
    // The columns the status may take; 0 for no limit.
    virtual std::size_t width() = 0;
};

class ProgressDisplay {
public:
    enum class Mode {
        status_line,              // a terminal: redrawn once a second
        a_line_a_minute,          // a file or a pipe, when asked (--progress)
        a_line_every_ten_minutes, // a file or a pipe, by default
    };
    struct Line {
        std::string name;
        const LineProgress* progress;
    };

    // Its time runs from now on `clock`.
    ProgressDisplay(Mode mode, const pc::Clock& clock, const BurnInLimits& limits, std::vector<Line> lines,
                    ProgressOutput& output);

    // Tells each line's first failure not told yet, then shows the status
    // if its time has come: a second after the last (a minute or ten, for
    // lines).
    void tick();
    // When tick() is due next: the status's time, or in a second for the
    // failures to come.
    pc::Nanoseconds next() const { return std::min(m_next, m_looked + kRedrawEvery); }
    // Tells each line's first failure not told yet (at the end, too).
    void tell_failures();

    static constexpr pc::Nanoseconds kRedrawEvery = pc::kSecond;
    static constexpr pc::Nanoseconds kLineAskedEvery = 60 * pc::kSecond;
    static constexpr pc::Nanoseconds kLineEvery = 600 * pc::kSecond;
    // How often the status is shown in `mode`.
    static pc::Nanoseconds every(Mode mode);

private:
    Mode m_mode;
    const pc::Clock& m_clock;
    BurnInLimits m_limits;
    std::vector<Line> m_lines;
    std::vector<bool> m_failure_told;
    ProgressOutput& m_output;
    pc::Nanoseconds m_started;
    pc::Nanoseconds m_next;   // the status's next time
    pc::Nanoseconds m_looked; // when tick() last looked
};

} // namespace app
