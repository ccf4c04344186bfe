#include "pc/line/fd_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pc::line {

namespace {
constexpr std::size_t kWriteChunk = 64;
} // namespace

void append_read(std::span<const std::uint8_t> bytes, Nanoseconds now, std::vector<TimedByte>& into)
{
    for (std::uint8_t b : bytes) into.push_back({b, now});
}

Reading FdLine::receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into)
{
    if (m_silent || most == 0) return {};
    std::uint8_t chunk[kReadChunk];
    std::size_t asked = std::min(most, sizeof chunk);
    ssize_t n = read_some(m_fd.get(), chunk, asked);
    if (n > 0) {
        append_read(std::span(chunk, static_cast<std::size_t>(n)), now, into);
        return {0, static_cast<std::size_t>(n) < asked};
    }
    if (n == 0 || errno != EAGAIN) go_silent();
    return {};
}

std::size_t FdLine::send(std::span<const TimedByte> bytes)
{
    if (m_silent) return bytes.size();
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        std::uint8_t chunk[kWriteChunk];
        std::size_t n = std::min(bytes.size() - taken, sizeof chunk);
        for (std::size_t i = 0; i < n; ++i) chunk[i] = bytes[taken + i].byte;
        ssize_t written = ::write(m_fd.get(), chunk, n);
        if (written > 0) {
            taken += static_cast<std::size_t>(written);
            if (static_cast<std::size_t>(written) < n) return taken;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            return taken;
        } else {
            go_silent();
            return bytes.size();
        }
    }
    return taken;
}

} // namespace pc::line
