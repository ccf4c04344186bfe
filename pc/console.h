#pragma once
// The PC's console as the program uses it: the text screen (printf, clrscr,
// the bell), the keys that getch and kbhit take, and the line-buffered
// standard input (gets, scanf, getc, fflush) with an echoing line editor.
//
// The console never waits: the machine does, and fills the key queue from
// its keyboard as keys come. The queue holds at most kKeyCapacity codes;
// the keyboard is not read while it is full. The screen goes to a
// ScreenSink: output is held and written before the program next waits, or
// once it is large, never held until a line ends.
//
// The end of the keys (a pipe at its end, a terminal gone) is not the end
// of standard input (Ctrl-Z or Ctrl-D typed in a line): after it the line
// editor reports end of input, and the machine ends the run at the next
// getch.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pc/standard_input.h"

namespace pc {

class ScreenSink {
public:
    virtual ~ScreenSink() = default;
    virtual void write(std::string_view terminal_bytes) = 0;
};

class Console {
public:
    static constexpr std::size_t kKeyCapacity = 4096;

    explicit Console(ScreenSink& screen);

    // The screen.
    void print(std::string_view pc_bytes);
    void print(std::uint8_t pc_byte); // the RX terminal's one character a call
    void clrscr();
    void bell();
    void flush();
    // A line the operator must keep seeing (the pseudo-terminal to connect
    // to), in terminal bytes: written on the terminal's last row after each
    // clear screen, the cursor put back where it was. Only for a screen
    // that is a terminal.
    void set_footer(std::string terminal_text) { m_footer = std::move(terminal_text); }

    // Keys, as the keyboard gives them and the program takes them.
    void push_keys(std::span<const std::uint8_t> codes); // codes beyond the room are dropped
    void end_keys() { m_keys_ended = true; }
    bool key_waiting() const { return !m_keys.empty(); }
    bool keys_ended() const { return m_keys_ended && m_keys.empty(); }
    std::size_t key_room() const { return kKeyCapacity - m_keys.size(); }
    // The oldest key code; -1 when none waits.
    int take_key();

    // Whether the program did anything (printed, wrote a port, took a key,
    // waited) since the last call: kbhit then looks again before it waits.
    void note_activity() { m_acted = true; }
    bool take_activity() { return std::exchange(m_acted, false); }

    // The line editor reads keys through `next_key`, which waits for one
    // and gives -1 once the keys have ended. Set by the machine.
    void set_key_reader(std::function<int()> next_key) { m_next_key = std::move(next_key); }
    StandardInput& standard_input() { return m_stdin; }

private:
    std::optional<std::string> read_line();

    ScreenSink& m_screen;
    std::string m_out;
    std::string m_footer;
    StandardInput m_stdin;
    std::deque<std::uint8_t> m_keys;
    bool m_keys_ended = false;
    bool m_acted = false;
    std::function<int()> m_next_key;
};

} // namespace pc
