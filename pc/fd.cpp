#include "pc/fd.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "pc/error.h"

namespace pc {

Wakeup::Wakeup() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_fd.valid()) throw SystemError("eventfd", "", errno);
}

void Wakeup::signal() const
{
    std::uint64_t one = 1;
    // A full counter already wakes the reader, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = ::write(m_fd.get(), &one, sizeof one);
}

void Wakeup::drain() const
{
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(m_fd.get(), &count, sizeof count);
}

void reserve_descriptors(int open, std::size_t count)
{
    rlimit limit{};
    if (count == 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    count = std::min(count, static_cast<std::size_t>(limit.rlim_cur));
    if (const int high = ::fcntl(open, F_DUPFD_CLOEXEC, static_cast<int>(count) - 1); high >= 0) ::close(high);
}

ssize_t read_some(int fd, void* buffer, std::size_t size)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace pc
