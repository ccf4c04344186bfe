#pragma once
// The operator's terminal: raw mode for as long as the program runs, and
// the screen on a descriptor.
//
// Raw mode: no echo, no line editing, no CR/LF mapping on input or output,
// no XON/XOFF; Ctrl-C still interrupts (the program ends cleanly on the
// signal), while Ctrl-Z and Ctrl-\ arrive as keys (Ctrl-Z is end of input,
// never a suspend). The saved settings also sit where an async-signal-safe
// emergency restore can reach them, for a crash.
#include <termios.h>

#include <mutex>

#include "pc/console.h"
#include "pc/ending.h"
#include "pc/fd.h"

namespace pc {

class TerminalMode {
public:
    explicit TerminalMode(int fd); // throws SystemError
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;
    ~TerminalMode() { restore(); }

    // Raw mode again, after a job-control shell has put its own settings
    // back while the program was stopped (SIGCONT); only while the program
    // is in the terminal's foreground. Any thread.
    void reapply();
    // Puts the saved settings back at once (without waiting for output a
    // stalled terminal may never take); harmless twice.
    void restore();
    // For a fatal signal handler: only async-signal-safe calls.
    static void emergency_restore();

private:
    int m_fd;
    termios m_saved{};
    termios m_raw{};
    std::mutex m_mutex; // restore() and reapply() come from different threads
    bool m_active = false;
};

// Writes the screen to a descriptor, waiting while it is full; once the
// descriptor has failed (the terminal is gone), or a write was given up
// because the run is ending, output is dropped.
class FdScreen final : public ScreenSink {
public:
    FdScreen(int fd, const Ending& ending) : m_fd(fd), m_ending(ending) {}
    void write(std::string_view terminal_bytes) override;

private:
    int m_fd;
    const Ending& m_ending;
    bool m_failed = false;
};

} // namespace pc
