#pragma once
// The terminal mode (--terminal), outside the menu, in the program's place:
// every key typed goes to the line, what arrives is shown as it comes (in
// the RX terminal's view), until the quit sequence: Ctrl-A then Ctrl-X
// (Ctrl-A twice sends one Ctrl-A), as a terminal program's own. Keys go as
// they are typed (Enter as CR), or, where a line end was asked for
// (--tx-end), a line at a time: typed on the screen, edited with
// Backspace, sent at Enter followed by the line end. Keys that have no
// character (the cursor and function keys) are not sent.
#include <string>

#include "pc/machine.h"

namespace app {

struct TerminalMode {
    std::string line; // the line's name, for the first line on the screen
    unsigned speed_bps;
    bool by_line; // a line at a time, ended by `line_end`
    std::string line_end;
};

// Runs until the quit sequence or the end of the keys; the port is open
// (the program's driver) while it runs.
void type_at_the_line(pc::Machine& machine, const TerminalMode& mode);

} // namespace app
