#include "pc/plain_screen.h"

namespace pc {

namespace {
constexpr char kEscape = '\x1b';
constexpr std::size_t kTabStop = 8;

bool continues_utf8(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}
} // namespace

void PlainScreen::write(std::string_view terminal_bytes)
{
    for (char byte : terminal_bytes) {
        switch (m_state) {
        case State::Escape:
            m_state = byte == '[' ? State::Sequence : State::Text;
            m_sequence.clear();
            continue;
        case State::Sequence:
            if (byte >= 0x40 && byte <= 0x7E) {
                m_state = State::Text;
                escape_ended(byte);
            } else {
                m_sequence += byte;
            }
            continue;
        case State::Text: break;
        }
        switch (byte) {
        case kEscape: m_state = State::Escape; break;
        case '\n': end_line(); break;
        case '\r': m_column = 0; break;
        case '\b':
            if (m_column > 0) --m_column;
            break;
        case '\t':
            do put(" ");
            while (m_column % kTabStop != 0);
            break;
        case '\a': break;
        default:
            if (continues_utf8(byte) && m_column > 0) m_cells[m_column - 1] += byte;
            else put(std::string(1, byte));
        }
    }
}

void PlainScreen::put(std::string glyph)
{
    if (m_column < m_cells.size()) m_cells[m_column] = std::move(glyph);
    else {
        m_cells.resize(m_column, " ");
        m_cells.push_back(std::move(glyph));
    }
    ++m_column;
}

void PlainScreen::end_line()
{
    while (!m_cells.empty() && m_cells.back() == " ") m_cells.pop_back();
    if (m_cells.empty()) {
        m_gap = m_wrote;
    } else {
        std::string line = m_gap ? "\n" : "";
        for (const std::string& cell : m_cells) line += cell;
        line += '\n';
        m_lines->write(line);
        m_wrote = true;
        m_gap = false;
    }
    m_cells.clear();
    m_column = 0;
}

void PlainScreen::escape_ended(char final_byte)
{
    if (final_byte == 'J' && m_sequence == "2") {
        m_cells.clear();
        m_column = 0;
    }
}

} // namespace pc
