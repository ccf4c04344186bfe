#include "pc/line/fd_line.h"

#include <unistd.h>

#include <cerrno>

namespace pc::line {

namespace {
constexpr std::size_t kReadChunk = 4096;
}

void FdLine::on_readable(Nanoseconds now)
{
    if (m_silent || !m_received.empty()) return;
    std::uint8_t chunk[kReadChunk];
    ssize_t n = read_some(m_fd.get(), chunk, sizeof chunk);
    if (n > 0) {
        m_received.append(std::span(chunk, static_cast<std::size_t>(n)), now);
        return;
    }
    if (n == 0 || errno != EAGAIN) go_silent();
}

Nanoseconds FdLine::next_arrival() const
{
    return m_received.next_arrival();
}

std::uint8_t FdLine::take()
{
    return m_received.take();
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
