#pragma once
// Where a burn-in's progress is written: standard error.
//
// On a terminal the status line stands below everything else, the cursor
// at its end, and nothing but text and "erase to the end of the line" is
// written, so no mode of the terminal changes and a run that is killed
// leaves at most a line of text. Whatever else the process writes to
// standard error through stdio (notices, messages, the runs' errors) first
// clears the status line and, once it ends its line, has it drawn again
// below: while it stands, `stderr` is a stream of its own that does so.
// Writes that bypass stdio (a crash report) go straight to the terminal.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "app/progress/progress_display.h"

namespace app {

class TerminalStatus final : public ProgressOutput {
public:
    // Call before any thread writes to standard error (it takes `stderr` over).
    TerminalStatus();
    TerminalStatus(const TerminalStatus&) = delete;
    TerminalStatus& operator=(const TerminalStatus&) = delete;
    // Clears the status line and gives `stderr` back. Call once no other
    // thread writes to it.
    ~TerminalStatus() override;

    void status(std::string_view text) override;
    void notice(std::string_view text) override;
    // The terminal's columns (TIOCGWINSZ; else COLUMNS; else 80) but the
    // last, where a character would leave the cursor waiting to wrap.
    std::size_t width() override;

private:
    static ssize_t write_through(void* self, const char* data, std::size_t size);
    void write_out(std::string_view text); // what others write, around the status line
    void hide();
    void draw();

    std::mutex m_mutex;
    std::string m_text;       // the status line's
    bool m_shown = false;     // it stands on the terminal now
    bool m_line_start = true; // the last write ended its line: the status may be drawn
    std::FILE* m_saved;
    std::FILE* m_stream;
};

// A line of its own for each: a file or a pipe, which keeps every line.
class PlainStatus final : public ProgressOutput {
public:
    void status(std::string_view text) override { notice(text); }
    void notice(std::string_view text) override;
    std::size_t width() override { return 0; }
};

} // namespace app
