#include "pc/console.h"

#include <utility>

#include "pc/glyphs.h"

namespace pc {

namespace {
constexpr std::size_t kFlushAt = 4096;
constexpr std::size_t kMaxLine = 1024;
// DECSC and DECRC (ESC 7, ESC 8), and the first column of the last row (a
// row beyond the screen's is its last).
constexpr std::string_view kSaveCursor = "\0337", kRestoreCursor = "\0338", kLastRow = "\033[999;1H";
constexpr int kCtrlD = 4, kCtrlZ = 26, kEscape = 27, kEnter = 13, kBackspace = 8;
} // namespace

Console::Console(ScreenSink& screen) : m_screen(screen), m_stdin([this] { return read_line(); }) {}

void Console::push_keys(std::span<const std::uint8_t> codes)
{
    for (std::uint8_t c : codes) {
        if (m_keys.size() == kKeyCapacity) return;
        m_keys.push_back(c);
    }
}

int Console::take_key()
{
    if (m_keys.empty()) return -1;
    int key = m_keys.front();
    m_keys.pop_front();
    m_acted = true;
    return key;
}

void Console::print(std::string_view pc_bytes)
{
    render_pc_text(pc_bytes, m_out);
    m_acted = true;
    if (m_out.size() >= kFlushAt) flush();
}

void Console::print(std::uint8_t pc_byte)
{
    render_pc_byte(pc_byte, m_out);
    m_acted = true;
    if (m_out.size() >= kFlushAt) flush();
}

void Console::clrscr()
{
    m_out += "\x1b[H\x1b[2J";
    if (!m_footer.empty()) {
        m_out += kSaveCursor;
        m_out += kLastRow;
        m_out += m_footer;
        m_out += kRestoreCursor;
    }
    m_acted = true;
}

void Console::bell()
{
    m_out += '\a';
    m_acted = true;
}

void Console::flush()
{
    if (m_out.empty()) return;
    m_screen.write(m_out);
    m_out.clear();
}

std::optional<std::string> Console::read_line()
{
    std::string line;
    for (;;) {
        int key = m_next_key();
        switch (key) {
        case -1:
            if (line.empty()) return std::nullopt;
            return line;
        case kEnter:
            print("\n");
            line += '\n';
            return line;
        case kBackspace:
            if (!line.empty()) {
                line.pop_back();
                print("\b \b");
            }
            break;
        case kCtrlZ:
        case kCtrlD:
            print("^Z");
            if (line.empty()) return std::nullopt;
            return line;
        case 0:
            m_next_key(); // a key without a character code has no place in a line
            break;
        case kEscape: break;
        default:
            if (line.size() < kMaxLine) {
                line += static_cast<char>(key);
                print(std::string_view(&line.back(), 1));
            } else {
                bell();
            }
        }
    }
}

} // namespace pc
