#pragma once
// The words of a burn-in's progress: the time gone and left, the loopbacks
// so far, and the lines' frames failed, the lines in trouble first, cut to
// a terminal's width. Pure: the display gives the counts and the width.
//
//     1:05, 0:55 left  925 loopbacks  ttyUSB3 ERROR  sim:wire?flip=0.01 31 failed  +6 ok
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/progress/line_progress.h"
#include "pc/clock.h"

namespace app {

struct LineStatus {
    std::string name;
    LineProgress::Counts counts;
};

struct BurnInLimits {
    pc::Nanoseconds duration = 0; // --for; 0 for none
    std::uint64_t repeat = 0;     // --repeat, a line's; 0 for none
};

// Trouble first: the lines whose runs ended in an error, then those with
// failed frames, the most first; the others after, each group in the
// rack's order.
std::vector<std::size_t> trouble_first(const std::vector<LineStatus>& lines);

// The status in at most `width` columns (0: no limit). The lines that do
// not fit are told as how many, and how many of them are in trouble. A
// name is shown terminal-safe (app/text/terminal_text.h), so that nothing
// in it can move the terminal's cursor; a device without "/dev/".
std::string status_text(pc::Nanoseconds elapsed, const BurnInLimits& limits, const std::vector<LineStatus>& lines,
                        std::size_t width);

// 65 s -> "1:05", 3725 s -> "1:02:05".
std::string clock_text(pc::Nanoseconds time);
// The local time of day: "18:14:19".
std::string time_of_day(std::chrono::system_clock::time_point when);

// A line's first failed frame, told on lines of 80 columns where the name
// allows: "NAME: first failed frame at 18:14:19, loopback 1", then what
// failed, two spaces in.
std::string first_failure_notice(const std::string& name, const LineProgress::Failure& failure);

} // namespace app
