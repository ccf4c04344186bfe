#include "pc/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "pc/clock.h"
#include "pc/error.h"

namespace pc {

namespace {
constexpr int kTryAgainEveryMs = 100;
constexpr int kMostLinks = 40; // as the kernel follows at most
} // namespace

Fd open_for_writing(const std::string& path, int flags, const EndWatch& until, const std::function<void()>& waiting)
{
    bool told = false;
    for (;;) {
        Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | flags));
        if (fd.valid()) {
            int status = ::fcntl(fd.get(), F_GETFL);
            if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) < 0)
                throw SystemError("open", path, errno);
            return fd;
        }
        int error = errno;
        struct stat st {};
        if (error != ENXIO || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
            throw SystemError("open", path, error);
        // A FIFO that nobody reads yet.
        if (!told && waiting) waiting();
        told = true;
        if (until.ended && until.ended()) throw RunEnded();
        pollfd p{until.descriptor, POLLIN, 0};
        // or EINTR: the ending is looked at again first
        wait_ready(monotonic_now() + kTryAgainEveryMs * kMillisecond, std::span(&p, 1));
    }
}

std::string name_behind_links(const std::string& path)
{
    std::string name = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        if (links == kMostLinks) throw SystemError("open", path, ELOOP);
        char target[PATH_MAX];
        ssize_t length = ::readlink(name.c_str(), target, sizeof target);
        if (length < 0) throw SystemError("readlink", name, errno);
        std::string text(target, static_cast<std::size_t>(length));
        std::size_t slash = name.rfind('/');
        if (text.starts_with('/') || slash == std::string::npos) name = text;
        else name = name.substr(0, slash + 1) + text;
    }
}

} // namespace pc
