#include "pc/standard_input.h"

namespace pc {

bool StandardInput::fill()
{
    if (m_pos < m_line.size()) return true;
    if (m_ended) return false;
    std::optional<std::string> line = m_source();
    m_line.clear();
    m_pos = 0;
    if (!line) {
        m_ended = true;
        return false;
    }
    m_line = std::move(*line);
    if (m_line.empty() || m_line.back() != '\n') m_ended = true;
    return !m_line.empty();
}

int StandardInput::peek()
{
    if (!fill()) {
        m_end_met = true;
        return -1;
    }
    return static_cast<unsigned char>(m_line[m_pos]);
}

int StandardInput::getc()
{
    int c = peek();
    if (c >= 0) ++m_pos;
    return c;
}

void StandardInput::discard()
{
    m_pos = m_line.size();
}

bool StandardInput::gets(char* buffer, std::size_t capacity)
{
    if (peek() < 0) return false;
    const bool nul = m_line_end == std::string_view("\0", 1);
    // The NUL may take the array's last byte; another line end may not.
    const std::size_t reserved = nul ? 1 : m_line_end.size() + 1;
    const std::size_t room = capacity > reserved ? capacity - reserved : 0;
    std::size_t stored = 0;
    for (int c = getc(); c >= 0 && c != '\n'; c = getc()) {
        if (stored < room) buffer[stored++] = static_cast<char>(c);
    }
    if (capacity >= stored + reserved) m_line_end.copy(buffer + stored, m_line_end.size());
    return true;
}

int StandardInput::skip_space()
{
    int c = peek();
    while (is_space(c)) {
        ++m_pos;
        c = peek();
    }
    return c;
}

int StandardInput::scan_decimal(std::uint16_t* value)
{
    int c = skip_space();
    if (c < 0) return -1;
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        ++m_pos;
        c = peek();
    }
    if (c < '0' || c > '9') return 0;
    std::uint32_t v = 0;
    while (c >= '0' && c <= '9') {
        v = (v * 10 + static_cast<std::uint32_t>(c - '0')) & 0xFFFFu;
        ++m_pos;
        c = peek();
    }
    *value = static_cast<std::uint16_t>(negative ? 0u - v : v);
    return 1;
}

namespace {
int hex_digit(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

int StandardInput::scan_hex(int width, std::uint16_t* value)
{
    int c = skip_space();
    if (c < 0) return -1;
    int left = width;
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        ++m_pos;
        --left;
        c = peek();
    }
    if (left <= 0 || hex_digit(c) < 0) return 0;
    std::uint32_t v = 0;
    // A leading "0x" is the number's prefix, counted in the width; with
    // nothing after it the number is the 0 in front of the x.
    if (c == '0' && left >= 2 && m_pos + 1 < m_line.size() && (m_line[m_pos + 1] == 'x' || m_line[m_pos + 1] == 'X')) {
        m_pos += 2;
        left -= 2;
        c = peek();
    }
    while (left > 0 && hex_digit(c) >= 0) {
        v = (v * 16 + static_cast<std::uint32_t>(hex_digit(c))) & 0xFFFFu;
        ++m_pos;
        --left;
        c = peek();
    }
    *value = static_cast<std::uint16_t>(negative ? 0u - v : v);
    return 1;
}

} // namespace pc
