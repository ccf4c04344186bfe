#include "pc/keys.h"

#include <cstdlib>

namespace pc {

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::size_t kMaxParams = 16;

void extended(std::uint8_t scan, std::vector<std::uint8_t>& keys)
{
    keys.push_back(0);
    keys.push_back(scan);
}

// Scan code of a cursor or F1..F4 key by its final letter, 0 if none.
std::uint8_t letter_key(std::uint8_t final_byte)
{
    switch (final_byte) {
    case 'A': return 0x48;
    case 'B': return 0x50;
    case 'C': return 0x4D;
    case 'D': return 0x4B;
    case 'H': return 0x47;
    case 'F': return 0x4F;
    case 'P': return 0x3B;
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;
    case 'Z': return 0x0F;
    default: return 0;
    }
}

// Scan code of "ESC [ n ~" by n, 0 if none.
std::uint8_t tilde_key(int n)
{
    switch (n) {
    case 1:
    case 7: return 0x47;
    case 2: return 0x52;
    case 3: return 0x53;
    case 4:
    case 8: return 0x4F;
    case 5: return 0x49;
    case 6: return 0x51;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<std::uint8_t>(0x3B + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return static_cast<std::uint8_t>(0x40 + n - 17);
    case 23: return 0x85;
    case 24: return 0x86;
    default: return 0;
    }
}

} // namespace

void KeyDecoder::ground(std::uint8_t byte, std::vector<std::uint8_t>& keys)
{
    bool after_cr = m_after_cr;
    m_after_cr = false;
    switch (byte) {
    case ESC: m_state = State::Escape; return;
    case '\r':
        keys.push_back(13);
        m_after_cr = true;
        return;
    case '\n':
        if (!after_cr) keys.push_back(13);
        return;
    case 0x7F: keys.push_back(8); return;
    case 0x00:
        extended(0x03, keys); // Ctrl-@: the PC gives 0 and then 3
        return;
    default: keys.push_back(byte);
    }
}

void KeyDecoder::feed(std::uint8_t byte, std::vector<std::uint8_t>& keys)
{
    switch (m_state) {
    case State::Ground: ground(byte, keys); return;
    case State::Escape:
        if (byte == '[') {
            m_state = State::Csi;
            m_params.clear();
        } else if (byte == 'O') {
            m_state = State::Ss3;
            m_params.clear();
        } else if (byte == ESC) {
            keys.push_back(27); // the first of two Escapes was a key of its own
        } else {
            keys.push_back(27);
            m_state = State::Ground;
            ground(byte, keys);
        }
        return;
    case State::Csi:
        if (byte == '[' && m_params.empty()) {
            m_state = State::CsiBracket;
        } else if (byte >= 0x20 && byte <= 0x3F) {
            if (m_params.size() < kMaxParams) m_params.push_back(static_cast<char>(byte));
            else m_params = "?"; // too long to be a key: drop it at its final byte
        } else if (byte >= 0x40 && byte <= 0x7E) {
            finish_csi(byte, keys);
        } else {
            m_state = State::Ground; // broken sequence: dropped, the byte counts on its own
            ground(byte, keys);
        }
        return;
    case State::CsiBracket:
        m_state = State::Ground;
        if (byte >= 'A' && byte <= 'E') extended(static_cast<std::uint8_t>(0x3B + byte - 'A'), keys);
        return;
    case State::Ss3:
        if (byte >= '0' && byte <= '9' && m_params.size() < kMaxParams) {
            m_params.push_back(static_cast<char>(byte)); // a modifier, as in "ESC O 5 P"
        } else {
            finish_ss3(byte, keys);
        }
        return;
    }
}

void KeyDecoder::finish_csi(std::uint8_t final_byte, std::vector<std::uint8_t>& keys)
{
    m_state = State::Ground;
    // Private and intermediate forms (mouse reports, focus events) are no keys.
    for (char c : m_params) {
        if (!(c >= '0' && c <= '9') && c != ';') return;
    }
    if (final_byte == '~') {
        int n = std::atoi(m_params.c_str());
        if (std::uint8_t scan = tilde_key(n)) extended(scan, keys);
        return;
    }
    if (std::uint8_t scan = letter_key(final_byte)) extended(scan, keys);
}

void KeyDecoder::finish_ss3(std::uint8_t final_byte, std::vector<std::uint8_t>& keys)
{
    m_state = State::Ground;
    if (final_byte == 'M') {
        keys.push_back(13); // keypad Enter in application mode
        return;
    }
    if (final_byte == 'Z') return;
    if (std::uint8_t scan = letter_key(final_byte)) extended(scan, keys);
}

void KeyDecoder::timeout(std::vector<std::uint8_t>& keys)
{
    if (m_state == State::Escape) keys.push_back(27);
    m_state = State::Ground;
}

} // namespace pc
