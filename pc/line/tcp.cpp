#include "pc/line/tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "pc/error.h"

namespace pc::line {

namespace {
constexpr int kConnectTimeoutMs = 5000;
}

Fd connect_tcp(const std::string& host, std::uint16_t port, const Ending& ending)
{
    std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
        throw SystemError(where + ": " + ::gai_strerror(rc));
    int error = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd.valid()) {
            error = errno;
            continue;
        }
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                error = errno;
                continue;
            }
            pollfd p[2] = {{fd.get(), POLLOUT, 0}, {ending.descriptor(), POLLIN, 0}};
            int ready;
            do {
                ready = ::poll(p, 2, kConnectTimeoutMs);
                if (ending.posted()) {
                    ::freeaddrinfo(found);
                    throw RunEnded();
                }
            } while (ready < 0 && errno == EINTR);
            socklen_t size = sizeof error;
            if (ready == 0) error = ETIMEDOUT;
            else if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            if (error != 0) continue;
        }
        int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::freeaddrinfo(found);
        return fd;
    }
    ::freeaddrinfo(found);
    throw SystemError("connect", where, error);
}

} // namespace pc::line
