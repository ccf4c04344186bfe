#include "pc/terminal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "pc/blocking_write.h"
#include "pc/error.h"

namespace pc {

namespace {
termios g_emergency_settings{};
std::atomic<int> g_emergency_fd{-1};

void set_now(int fd, const termios& t)
{
    while (tcsetattr(fd, TCSANOW, &t) != 0 && errno == EINTR) {
    }
}
} // namespace

TerminalMode::TerminalMode(int fd) : m_fd(fd)
{
    if (tcgetattr(fd, &m_saved) != 0) throw SystemError("tcgetattr", "terminal", errno);
    m_raw = m_saved;
    m_raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    m_raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    m_raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    m_raw.c_lflag |= ISIG;
    m_raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    m_raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    m_raw.c_cc[VMIN] = 1;
    m_raw.c_cc[VTIME] = 0;
    g_emergency_settings = m_saved;
    g_emergency_fd.store(fd);
    if (tcsetattr(fd, TCSANOW, &m_raw) != 0) {
        g_emergency_fd.store(-1);
        throw SystemError("tcsetattr", "terminal", errno);
    }
    m_active = true;
}

void TerminalMode::reapply()
{
    std::scoped_lock lock(m_mutex);
    // A program in the background that sets the terminal is stopped again
    // (SIGTTOU): wait until it is brought to the foreground.
    if (!m_active || tcgetpgrp(m_fd) != getpgrp()) return;
    set_now(m_fd, m_raw);
}

void TerminalMode::restore()
{
    std::scoped_lock lock(m_mutex);
    if (!m_active) return;
    m_active = false;
    g_emergency_fd.store(-1);
    set_now(m_fd, m_saved);
}

void TerminalMode::emergency_restore()
{
    int fd = g_emergency_fd.exchange(-1);
    if (fd >= 0) tcsetattr(fd, TCSANOW, &g_emergency_settings);
}

void FdScreen::write(std::string_view terminal_bytes)
{
    if (m_failed) return;
    if (!write_all(m_fd, terminal_bytes.data(), terminal_bytes.size(), &m_ending)) m_failed = true;
}

} // namespace pc
