#pragma once
// One run of the program on the stand-in PC, from the opened line to the
// last restore. However the run ends (Q, Ctrl-C, SIGTERM, SIGHUP, the
// keyboard's end) the same steps close it: the receive routine comes off
// its vector (com_close), the I/O thread stops, the screen is flushed, the
// operator's terminal gets its settings back and the line is closed (its
// lock released, a pty link removed).
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "pc/console.h"
#include "pc/fd.h"
#include "pc/line/line.h"
#include "pc/machine.h"
#include "pc/terminal.h"

namespace app {

class Session {
public:
    // Blocks the ending signals; call before any other thread starts.
    static void prepare_signals();
    // The signals that end a run: SIGINT, SIGTERM, SIGHUP, SIGQUIT.
    static sigset_t ending_signals();

    enum class Mode { Menu, LoopbackOnly };

    // The log, if any, must outlive the session.
    Session(std::unique_ptr<pc::line::Line> line, Mode mode, pc::TrafficLog* log,
            std::unique_ptr<pc::ScreenSink> screen); // throws SystemError
    ~Session();

    // Runs the program, at the preset divisor if one is given (not 0) as if
    // the baud-rate screen had chosen it; returns its exit status after Q.
    int run(std::uint16_t preset);
    // Runs the loopback screen at the given divisor without a keyboard; its
    // closing key wait calls `done` and ends the run with 0 for PASS and 1
    // for FAIL.
    [[noreturn]] void run_loopback(std::uint16_t divisor, std::function<void()> done);

private:
    void end_after_signal(int signal_number);
    [[noreturn]] void finish(int status);
    void close_down();
    void watch_signals(std::stop_token stop);

    std::unique_ptr<pc::ScreenSink> m_screen;
    pc::Console m_console{*m_screen};
    pc::Machine m_machine;
    std::optional<pc::TerminalMode> m_terminal;
    std::optional<pc::Keyboard> m_keyboard;
    pc::Fd m_signals;
    pc::Wakeup m_signal_wakeup;
    std::atomic<bool> m_closing{false};
    std::function<void()> m_loopback_done;
    std::jthread m_signal_thread;
};

} // namespace app
