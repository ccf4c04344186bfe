#pragma once
// The screen as plain lines, for a log rather than a terminal: a run
// without an operator whose screen goes to a file or a pipe.
//
// The terminal's bytes are played onto one line as a terminal would show
// it (a backspace steps left and the next character overwrites, a carriage
// return goes back to the first column), and each line is written once a
// newline ends it, without its trailing spaces. Empty lines between lines
// of text are one empty line (so a burn-in's screens stand apart), and none
// stands first or last. Clearing the screen drops the line the cursor stands on: nobody
// ended it, so it was a prompt for a key (or a percentage cut short), which
// a log has no use for. The bell and other escape sequences are dropped.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/console.h"

namespace pc {

class PlainScreen final : public ScreenSink {
public:
    // Each finished line goes to `lines`, with its newline.
    explicit PlainScreen(std::unique_ptr<ScreenSink> lines) : m_lines(std::move(lines)) {}
    void write(std::string_view terminal_bytes) override;

private:
    void put(std::string glyph);
    void end_line();
    void escape_ended(char final_byte);

    std::unique_ptr<ScreenSink> m_lines;
    std::vector<std::string> m_cells; // the line under the cursor, a glyph a cell
    std::size_t m_column = 0;
    bool m_wrote = false; // a line of text has been written
    bool m_gap = false;   // empty lines came since
    enum class State { Text, Escape, Sequence } m_state = State::Text;
    std::string m_sequence; // the parameters of a control sequence being read
};

} // namespace pc
