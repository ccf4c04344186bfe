#include "pc/keyboard.h"

#include <cerrno>

#include "pc/fd.h"

namespace pc {

namespace {
constexpr Nanoseconds kEscapeWait = 50 * kMillisecond; // a sequence's bytes come together
}

void TerminalKeyboard::take(Nanoseconds now, bool readable, Console& console)
{
    m_keys.clear();
    // A byte gives at most two key codes (0 and a scan code).
    std::uint8_t bytes[256];
    std::size_t most = std::min(sizeof bytes, console.key_room() / 2);
    if (readable && !m_ended && most > 0) {
        ssize_t n = read_some(m_fd, bytes, most);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) m_decoder.feed(bytes[i], m_keys);
            m_escape_until = now + kEscapeWait;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            m_decoder.timeout(m_keys);
            m_ended = true;
        }
    } else if (m_decoder.pending() && now >= m_escape_until) {
        m_decoder.timeout(m_keys);
    }
    console.push_keys(m_keys);
    if (m_ended) console.end_keys();
}

void ScriptedKeyboard::take(Nanoseconds, bool, Console& console)
{
    if (m_given) return;
    m_given = true;
    console.push_keys(std::span(reinterpret_cast<const std::uint8_t*>(m_codes.data()), m_codes.size()));
    console.end_keys();
}

} // namespace pc
