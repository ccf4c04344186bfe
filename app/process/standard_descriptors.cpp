#include "app/process/standard_descriptors.h"

#include <fcntl.h>

#include <cerrno>

namespace app {

namespace {
bool closed_at_start[3] = {false, false, false};
} // namespace

bool open_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one, since those below it are open.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) return false;
        closed_at_start[fd] = true;
    }
    return true;
}

bool was_closed_at_start(int fd)
{
    return fd >= 0 && fd <= 2 && closed_at_start[fd];
}

} // namespace app
