#include "pc/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "pc/error.h"

namespace pc {

namespace {
termios g_emergency_settings{};
std::atomic<int> g_emergency_fd{-1};
constexpr int kEscapeWaitMs = 50; // a sequence's bytes come together; a lone Escape waits this long
} // namespace

TerminalMode::TerminalMode(int fd) : m_fd(fd)
{
    if (tcgetattr(fd, &m_saved) != 0) throw SystemError("tcgetattr", "terminal", errno);
    termios raw = m_saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                          IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_emergency_settings = m_saved;
    g_emergency_fd.store(fd);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        g_emergency_fd.store(-1);
        throw SystemError("tcsetattr", "terminal", errno);
    }
    m_active = true;
}

void TerminalMode::restore()
{
    if (!m_active) return;
    m_active = false;
    g_emergency_fd.store(-1);
    while (tcsetattr(m_fd, TCSADRAIN, &m_saved) != 0 && errno == EINTR) {
    }
}

void TerminalMode::emergency_restore()
{
    int fd = g_emergency_fd.exchange(-1);
    if (fd >= 0) tcsetattr(fd, TCSANOW, &g_emergency_settings);
}

void FdScreen::write(std::string_view terminal_bytes)
{
    if (m_failed) return;
    if (!write_all(m_fd, terminal_bytes.data(), terminal_bytes.size())) m_failed = true;
}

Keyboard::Keyboard(int fd, Console& console)
    : m_fd(fd), m_console(console), m_thread([this](std::stop_token stop) { run(stop); })
{
}

Keyboard::~Keyboard()
{
    m_thread.request_stop();
    m_wakeup.signal();
}

void Keyboard::run(std::stop_token stop)
{
    std::vector<std::uint8_t> keys;
    char bytes[256];
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeup.fd(), POLLIN, 0}};
        int ready = ::poll(fds, 2, m_decoder.pending() ? kEscapeWaitMs : -1);
        if (ready < 0 && errno == EINTR) continue;
        keys.clear();
        if (ready == 0) {
            m_decoder.timeout(keys);
            m_console.push_keys(keys);
            continue;
        }
        if (fds[1].revents) continue; // stop requested
        ssize_t n = ::read(m_fd, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            m_decoder.timeout(keys);
            m_console.push_keys(keys);
            m_console.end_keyboard();
            return;
        }
        for (ssize_t i = 0; i < n; ++i) m_decoder.feed(static_cast<std::uint8_t>(bytes[i]), keys);
        m_console.push_keys(keys);
    }
}

} // namespace pc
