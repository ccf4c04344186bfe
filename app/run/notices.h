#pragma once
// Where the operator hears what the line tells: standard error, one line a
// notice, "scopetest: " first as the program's other messages. The screen
// is written out first, so that a notice stands after what was shown
// before it; on a raw terminal the notice is a line of its own (CR LF
// before and after), and the program's screen goes on below it.
#include "pc/console.h"
#include "pc/line/line.h"

namespace app {

class NoticePrinter {
public:
    // `raw_terminal`: standard error is a terminal in raw mode.
    NoticePrinter(pc::Console& console, bool raw_terminal) : m_console(console), m_raw_terminal(raw_terminal) {}

    void operator()(const pc::line::LineNotice& notice);

private:
    pc::Console& m_console;
    bool m_raw_terminal;
};

} // namespace app
