#include "pc/blocking_write.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "pc/clock.h"

namespace pc {

bool write_all(int fd, const char* data, std::size_t size, const Ending* ending)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            if (ending && ending->signal_number()) return false;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (wait_ready(kNever, std::span(&p, 1)) < 0 && ending && ending->signal_number()) {
                errno = EINTR;
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t size, const EndWatch& until)
{
    constexpr Nanoseconds kGiveUpAfter = 100 * kMillisecond;
    auto signalled = [&] { return until.ended && until.ended(); };
    while (size > 0) {
        const bool before = signalled();
        pollfd p[2] = {{fd, POLLOUT, 0}, {until.descriptor, POLLIN, 0}};
        int ready =
            wait_ready(before ? monotonic_now() + kGiveUpAfter : kNever, std::span(p, until.descriptor >= 0 ? 2 : 1));
        if (p[0].revents == 0) {
            if (ready == 0 || signalled()) {
                errno = EINTR;
                return false;
            }
            continue;
        }
        ssize_t n = ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return false;
        }
    }
    return true;
}

} // namespace pc
