#pragma once
// Where the console's keys come from. The machine watches a keyboard's
// descriptor in its waits, but only while the console has room for more
// keys, so standard input is read no faster than the program takes keys:
// a pipe or a file of any size costs a bounded queue.
#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/keys.h"

namespace pc {

class Keyboard {
public:
    virtual ~Keyboard() = default;

    // The descriptor to watch for keys; -1 for none.
    virtual int descriptor() const { return -1; }
    // Puts the keys there are by `now` into the console, no more than it
    // has room for: after the descriptor was readable (`readable`), or once
    // next_due() has come. At the keyboard's end, the console's keys end.
    virtual void take(Nanoseconds now, bool readable, Console& console) = 0;
    // When take() has something to do without the descriptor; kNever.
    virtual Nanoseconds next_due() const { return kNever; }
};

// Key bytes from a descriptor (a terminal, a pipe or a file), decoded into
// PC key codes. A lone Escape is told from the start of a sequence by 50 ms
// of quiet after it.
class TerminalKeyboard final : public Keyboard {
public:
    explicit TerminalKeyboard(int fd) : m_fd(fd) {}

    int descriptor() const override { return m_ended ? -1 : m_fd; }
    void take(Nanoseconds now, bool readable, Console& console) override;
    Nanoseconds next_due() const override { return m_decoder.pending() ? m_escape_until : kNever; }

private:
    int m_fd;
    bool m_ended = false;
    KeyDecoder m_decoder;
    Nanoseconds m_escape_until = kNever;
    std::vector<std::uint8_t> m_keys; // reused for each read
};

// Key codes given up front, and then the end of the keys: the keyboard of a
// run without an operator.
class ScriptedKeyboard final : public Keyboard {
public:
    explicit ScriptedKeyboard(std::string codes) : m_codes(std::move(codes)) {}
    void take(Nanoseconds now, bool readable, Console& console) override;
    Nanoseconds next_due() const override { return m_given ? kNever : 0; }

private:
    std::string m_codes;
    bool m_given = false;
};

} // namespace pc
