#pragma once
// A line not there at the start, waited for as a line that has gone is
// (--wait): its way back looks for it, and the operator hears what the way
// back finds (busy) until it is there. Nothing runs meanwhile; a posted
// ending (a signal) gives up the wait.
#include <functional>
#include <memory>
#include <string>

#include "pc/ending.h"
#include "pc/line/returning_line.h"

namespace pc::line {

using Tell = std::function<void(const std::string&)>;

// The line once the way back opens it; throws RunEnded when the ending is posted first.
std::unique_ptr<Line> wait_for_first_arrival(WayBack& way_back, const Ending& ending, const Tell& tell);

} // namespace pc::line
