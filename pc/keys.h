#pragma once
// Terminal bytes to PC key codes, as getch returns them: a key with a
// character code gives that code; a key without one gives 0 and then its
// scan code (F1..F10 0x3B..0x44, F11 0x85, F12 0x86, Home 0x47, Up 0x48,
// PgUp 0x49, Left 0x4B, Right 0x4D, End 0x4F, Down 0x50, PgDn 0x51, Ins 0x52,
// Del 0x53, Shift-Tab 0x0F, Ctrl-@ 0x03). Enter is 13 (CR, LF and CR LF each count once),
// Backspace is 8 (DEL or BS), a lone Escape is 27.
//
// Understood: xterm, VT220, the Linux console, tmux and screen: CSI and SS3
// cursor and function keys, "ESC [ n ~" keys, the Linux console's "ESC [ [ A"
// F1..F5, and modifiers ("ESC [ 1 ; 5 A") taken as the plain key. An
// unknown or malformed sequence is dropped whole, never typed as text.
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

class KeyDecoder {
public:
    // Feeds one byte; appends the key codes it completes.
    void feed(std::uint8_t byte, std::vector<std::uint8_t>& keys);
    // No byte came for a while: a pending Escape is a key of its own, and a
    // sequence cut short is dropped.
    void timeout(std::vector<std::uint8_t>& keys);
    // True while a byte may still complete a sequence (the caller then waits
    // a little before calling timeout()).
    bool pending() const { return m_state != State::Ground; }

private:
    enum class State { Ground, Escape, Csi, CsiBracket, Ss3 };
    void ground(std::uint8_t byte, std::vector<std::uint8_t>& keys);
    void finish_csi(std::uint8_t final_byte, std::vector<std::uint8_t>& keys);
    void finish_ss3(std::uint8_t final_byte, std::vector<std::uint8_t>& keys);

    State m_state = State::Ground;
    std::string m_params;
    bool m_after_cr = false;
};

} // namespace pc
