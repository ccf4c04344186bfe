#include "pc/line/fd_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pc::line {

namespace {
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kWriteChunk = 64;
} // namespace

void append_read(std::span<const std::uint8_t> bytes, Nanoseconds now, Nanoseconds char_time,
                 std::vector<TimedByte>& into)
{
    Nanoseconds at = now - static_cast<Nanoseconds>(bytes.size() - 1) * char_time;
    for (std::uint8_t b : bytes) {
        into.push_back({b, at});
        at += char_time;
    }
}

void FdLine::receive(Nanoseconds now, Nanoseconds char_time, std::size_t most, std::vector<TimedByte>& into)
{
    if (m_silent || most == 0) return;
    std::uint8_t chunk[kReadChunk];
    ssize_t n = read_some(m_fd.get(), chunk, std::min(most, sizeof chunk));
    if (n > 0) {
        append_read(std::span(chunk, static_cast<std::size_t>(n)), now, char_time, into);
        return;
    }
    if (n == 0 || errno != EAGAIN) go_silent();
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
