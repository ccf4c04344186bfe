#include "pc/console.h"

#include <cstdio>
#include <cstdlib>

#include "pc/glyphs.h"

namespace pc {

namespace {
constexpr std::size_t kFlushAt = 4096;
constexpr std::size_t kMaxLine = 1024;
constexpr int kCtrlD = 4, kCtrlZ = 26, kEscape = 27, kEnter = 13, kBackspace = 8;
} // namespace

Console::Console(ScreenSink& screen) : m_screen(screen), m_stdin([this] { return read_line(); })
{
    m_on_keyboard_end = [] {
        std::fputs("console: the program waits for a key after the keyboard ended\n", stderr);
        std::abort();
    };
}

void Console::push_keys(std::span<const std::uint8_t> codes)
{
    if (codes.empty()) return;
    {
        std::scoped_lock lock(m_mutex);
        m_keys.insert(m_keys.end(), codes.begin(), codes.end());
        ++m_events;
    }
    m_changed.notify_all();
}

void Console::end_keyboard()
{
    {
        std::scoped_lock lock(m_mutex);
        m_keyboard_ended = true;
        ++m_events;
    }
    m_changed.notify_all();
}

void Console::note_interrupt()
{
    {
        std::scoped_lock lock(m_mutex);
        ++m_events;
    }
    m_changed.notify_all();
}

void Console::request_stop()
{
    {
        std::scoped_lock lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
}

void Console::print(std::string_view pc_bytes)
{
    render_pc_text(pc_bytes, m_out);
    note_activity();
    if (m_out.size() >= kFlushAt) flush();
}

void Console::clrscr()
{
    m_out += "\x1b[H\x1b[2J";
    note_activity();
}

void Console::bell()
{
    m_out += '\a';
    note_activity();
}

void Console::flush()
{
    if (m_out.empty()) return;
    m_screen.write(m_out);
    m_out.clear();
}

void Console::wait_locked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready)
{
    if (!ready() && !m_stop) {
        lock.unlock();
        flush();
        lock.lock();
        m_changed.wait(lock, [&] { return ready() || m_stop; });
    }
    if (m_stop) {
        lock.unlock();
        if (m_on_stop) m_on_stop();
        lock.lock();
        m_changed.wait(lock, [] { return false; });
    }
}

int Console::kbhit()
{
    std::unique_lock lock(m_mutex);
    bool acted = m_acted.exchange(false, std::memory_order_relaxed);
    if (m_keys.empty() && !m_keyboard_ended && !acted && m_events == m_seen_events) {
        wait_locked(lock, [this] { return m_events != m_seen_events; });
    }
    m_seen_events = m_events;
    return !m_keys.empty() || m_keyboard_ended;
}

int Console::next_key()
{
    std::unique_lock lock(m_mutex);
    wait_locked(lock, [this] { return !m_keys.empty() || m_keyboard_ended; });
    if (m_keys.empty()) return -1;
    int key = m_keys.front();
    m_keys.pop_front();
    return key;
}

int Console::getch()
{
    int key = next_key();
    note_activity();
    if (key < 0) {
        flush();
        m_on_keyboard_end();
        std::abort(); // the handler ends the program
    }
    return key;
}

std::optional<std::string> Console::read_line()
{
    std::string line;
    for (;;) {
        int key = next_key();
        note_activity();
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
            next_key(); // a key without a character code has no place in a line
            break;
        case kEscape:
            break;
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
