#pragma once
// The PC's console as the program uses it: the text screen (printf, clrscr,
// the bell), the keyboard (getch, kbhit) and the line-buffered standard
// input (gets, scanf, getc, fflush) with an echoing line editor.
//
// Keys arrive from a keyboard thread (or a test) through push_keys(); the
// screen goes to a ScreenSink. Output is held in a buffer and written before
// the program next waits, or once the buffer is large, never held until a
// line ends.
//
// kbhit: returns at once when anything happened since its last call (a key,
// an interrupt, output, a port write, a delay); otherwise it waits until a key
// or an interrupt comes. A polling loop such as "while (!kbhit()) take a
// byte" therefore sees every byte and every key exactly as a busy loop would,
// without spinning.
//
// The end of the keyboard (a pipe at its end, a terminal gone) is not the end
// of standard input (Ctrl-Z or Ctrl-D typed in a line): after it the line
// editor reports end of input, kbhit reports a key, and getch calls the
// keyboard-end handler, which ends the program.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc/standard_input.h"

namespace pc {

class ScreenSink {
public:
    virtual ~ScreenSink() = default;
    virtual void write(std::string_view terminal_bytes) = 0;
};

class Console {
public:
    explicit Console(ScreenSink& screen);

    // Keyboard side: any thread.
    void push_keys(std::span<const std::uint8_t> codes);
    void end_keyboard();
    // Interrupt side: the I/O thread after each interrupt routine.
    void note_interrupt();

    // Program side: the foreground only.
    void print(std::string_view pc_bytes);
    void clrscr();
    void bell();
    int getch();
    int kbhit();
    StandardInput& standard_input() { return m_stdin; }
    void note_activity() { m_acted.store(true, std::memory_order_relaxed); }
    void flush();

    // Called by getch once no key can come any more; must not return.
    void set_keyboard_end_handler(std::function<void()> handler) { m_on_keyboard_end = std::move(handler); }
    // Called by a wait that sees a stop request; must not return.
    void set_stop_handler(std::function<void()> handler) { m_on_stop = std::move(handler); }
    void request_stop();

private:
    std::optional<std::string> read_line();
    // The next key code, waiting for it; -1 once the keyboard has ended.
    int next_key();
    void wait_locked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);

    ScreenSink& m_screen;
    std::string m_out;
    StandardInput m_stdin;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::uint8_t> m_keys;
    bool m_keyboard_ended = false;
    bool m_stop = false;
    std::uint64_t m_events = 0;      // keys and interrupts so far
    std::uint64_t m_seen_events = 0; // m_events when kbhit last returned
    std::atomic<bool> m_acted{false};

    std::function<void()> m_on_keyboard_end;
    std::function<void()> m_on_stop;
};

} // namespace pc
