#include "pc/line/fd_line.h"

#include <unistd.h>

#include <cerrno>

namespace pc::line {

namespace {
constexpr std::size_t kReadChunk = 4096;
}

void FdLine::on_readable(Nanoseconds now)
{
    if (m_silent || m_next < m_received.size()) return;
    m_received.resize(kReadChunk);
    m_next = 0;
    ssize_t n;
    do {
        n = ::read(m_fd.get(), m_received.data(), m_received.size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        m_received.resize(static_cast<std::size_t>(n));
        m_received_at = now;
        return;
    }
    m_received.clear();
    if (n == 0 || errno != EAGAIN) go_silent();
}

Nanoseconds FdLine::next_arrival() const
{
    return m_next < m_received.size() ? m_received_at : kNever;
}

std::uint8_t FdLine::take()
{
    return m_received[m_next++];
}

bool FdLine::send(std::uint8_t byte, Nanoseconds /*now*/)
{
    if (m_silent) return true;
    ssize_t n;
    do {
        n = ::write(m_fd.get(), &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) return true;
    if (n < 0 && errno == EAGAIN) return false;
    go_silent();
    return true;
}

} // namespace pc::line
