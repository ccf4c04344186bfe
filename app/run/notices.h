#pragma once
// Where the operator hears what the line tells, and why a loopback failed:
// standard error, "scopetest: " first as the program's other messages, a
// notice's lines each terminal-safe (app/text/terminal_text.h: a line's
// name is the user's text). The screen is written out first, so that a
// notice stands after what was shown before it; where the screen and
// standard error are one terminal the notice stands on lines of its own
// (CR LF before and after each), and the program's screen goes on below it.
#include <string>

#include "pc/console.h"
#include "pc/line/line.h"

namespace app {

class NoticePrinter {
public:
    // `on_the_screen`: the screen and standard error are terminals.
    NoticePrinter(pc::Console& console, bool on_the_screen) : m_console(console), m_on_the_screen(on_the_screen) {}

    void operator()(const pc::line::LineNotice& notice) { tell(notice.text); }
    void tell(const std::string& text);

private:
    pc::Console& m_console;
    bool m_on_the_screen;
};

} // namespace app
