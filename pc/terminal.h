#pragma once
// The operator's terminal: raw mode for as long as the program runs, and
// the screen and keyboard on its descriptors.
//
// Raw mode: no echo, no line editing, no CR/LF mapping on input or output,
// no XON/XOFF; Ctrl-C still interrupts (the program ends cleanly on the
// signal), while Ctrl-Z and Ctrl-\ arrive as keys (Ctrl-Z is end of input,
// never a suspend). The saved settings also sit where an async-signal-safe
// emergency restore can reach them, for a crash.
#include <termios.h>

#include <stop_token>
#include <thread>

#include "pc/console.h"
#include "pc/fd.h"
#include "pc/keys.h"

namespace pc {

class TerminalMode {
public:
    explicit TerminalMode(int fd); // throws SystemError
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;
    ~TerminalMode() { restore(); }

    // Puts the saved settings back; harmless twice.
    void restore();
    // For a fatal signal handler: only async-signal-safe calls.
    static void emergency_restore();

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

// Writes the screen to a descriptor, waiting while it is full; once the
// descriptor has failed (the terminal is gone) output is dropped.
class FdScreen final : public ScreenSink {
public:
    explicit FdScreen(int fd) : m_fd(fd) {}
    void write(std::string_view terminal_bytes) override;

private:
    int m_fd;
    bool m_failed = false;
};

// Reads key bytes from a descriptor (a terminal or a pipe) on a thread of its
// own, decodes them and hands the key codes to the console. At the end of
// the descriptor the console's keyboard ends.
class Keyboard {
public:
    Keyboard(int fd, Console& console); // throws SystemError
    ~Keyboard();

private:
    void run(std::stop_token stop);

    int m_fd;
    Console& m_console;
    Wakeup m_wakeup;
    KeyDecoder m_decoder;
    std::jthread m_thread;
};

} // namespace pc
