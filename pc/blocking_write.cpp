#include "pc/blocking_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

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
            if (ending && ending->posted()) return false;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (wait_ready(kNever, std::span(&p, 1)) < 0 && ending && ending->posted()) return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace pc
