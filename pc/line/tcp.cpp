#include "pc/line/tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "pc/clock.h"
#include "pc/error.h"
#include "pc/line/name_lookup.h"

namespace pc::line {

std::vector<SocketAddress> resolve_tcp(const std::string& host, std::uint16_t port, const Ending& ending)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const NameLookup found = look_up(host, std::to_string(port), hints, ending);
    if (found.error != 0) throw SystemError(host + ":" + std::to_string(port) + ": " + ::gai_strerror(found.error));
    std::vector<SocketAddress> addresses;
    for (const addrinfo* a = found.found.get(); a; a = a->ai_next) {
        SocketAddress s;
        std::memcpy(&s.address, a->ai_addr, a->ai_addrlen);
        s.size = a->ai_addrlen;
        s.family = a->ai_family;
        addresses.push_back(s);
    }
    return addresses;
}

Fd begin_connect(const SocketAddress& address, bool& connected)
{
    connected = false;
    Fd fd(::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fd;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.address), address.size) == 0) {
        connected = true;
    } else if (errno != EINPROGRESS) {
        int error = errno;
        fd.reset();
        errno = error;
    }
    return fd;
}

int connect_result(int fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}

void tune_connected(int fd)
{
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A peer that goes silent without FIN or RST (a device server that
    // loses power) is told by the kernel: data unacknowledged this long,
    // or an idle connection whose keepalive probe goes unanswered, ends it
    // with ETIMEDOUT, and the line goes as for a peer that closed.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle_s = kKeepaliveIdleS, interval_s = kKeepaliveIntervalS, probes = kKeepaliveProbes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    unsigned timeout_ms = kUnacknowledgedMs;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout_ms, sizeof timeout_ms);
}

void acknowledge_at_once(int fd)
{
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

Reading TcpLine::receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into)
{
    std::size_t before = into.size();
    Reading reading = FdLine::receive(now, most, into);
    if (into.size() > before) acknowledge_at_once(fd());
    return reading;
}

Fd connect_tcp(const std::vector<SocketAddress>& addresses, const std::string& where, const Ending& ending)
{
    int error = 0;
    for (const SocketAddress& address : addresses) {
        bool connected = false;
        Fd fd = begin_connect(address, connected);
        if (!fd.valid()) {
            error = errno;
            continue;
        }
        if (!connected) {
            // A signal that ends the run interrupts the wait (the watcher's kick).
            pollfd p{fd.get(), POLLOUT, 0};
            const Nanoseconds deadline = monotonic_now() + kConnectTime;
            int ready;
            do {
                ready = wait_ready(deadline, std::span(&p, 1));
                if (ending.posted()) throw RunEnded();
            } while (ready < 0 && errno == EINTR);
            error = ready == 0 ? ETIMEDOUT : connect_result(fd.get());
            if (error != 0) continue;
        }
        tune_connected(fd.get());
        return fd;
    }
    throw SystemError("connect", where, error);
}

} // namespace pc::line
