#pragma once
// Raw bytes over TCP: a device server in raw mode, or socat. Speed and
// modem lines have no meaning here and are ignored. A peer that closes the
// connection, or resets it, leaves the line silent (and gone, for the way
// back in dial_way_back.h).
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/ending.h"
#include "pc/fd.h"
#include "pc/line/fd_line.h"

namespace pc::line {

struct SocketAddress {
    sockaddr_storage address{};
    socklen_t size = 0;
    int family = 0;
};

// The addresses of host:port (a name or an address), a name looked up
// without holding the thread (name_lookup.h). Throws SystemError naming
// host:port for an unknown host or a name service that does not answer;
// RunEnded when the ending is posted while it waits.
std::vector<SocketAddress> resolve_tcp(const std::string& host, std::uint16_t port, const Ending& ending);

// A non-blocking socket connecting to `address`; errno is set when it
// cannot even begin. `connected` says whether it is done already.
Fd begin_connect(const SocketAddress& address, bool& connected);
// After a connecting socket is writable: 0 once connected, else the error.
int connect_result(int fd);
// What every connected socket is given: Nagle off, for byte-by-byte
// traffic; and the kernel's watch for a peer that goes silent without
// closing: data unacknowledged for kUnacknowledgedMs, or an idle connection
// whose keepalive probe (after kKeepaliveIdleS, then every
// kKeepaliveIntervalS) is not answered by then, is ended (ETIMEDOUT): gone
// within 8 s while data is pending, about 15 s when idle.
constexpr int kKeepaliveIdleS = 10, kKeepaliveIntervalS = 5, kKeepaliveProbes = 2;
constexpr unsigned kUnacknowledgedMs = 8000;
void tune_connected(int fd);

// A connect with no answer by then has failed, at the start or on the way back.
constexpr Nanoseconds kConnectTime = 5 * kSecond;

// Connects to one of the addresses, non-blocking once connected. Throws
// SystemError naming `where`: refused, unreachable, or no answer within
// kConnectTime; RunEnded when the ending is posted while it waits.
Fd connect_tcp(const std::vector<SocketAddress>& addresses, const std::string& where, const Ending& ending);

// Acknowledges what the last read took at once rather than after the
// kernel's delay (up to 40 ms): a peer that still has Nagle's algorithm on
// (ser2net unless told `nodelay`) holds its next small write until then,
// and an echo's last bytes came that much late. The kernel forgets it
// after a while, so it is asked for after every read that brought data.
void acknowledge_at_once(int fd);

class TcpLine final : public FdLine {
public:
    explicit TcpLine(Fd connected) : FdLine(std::move(connected)) {}
    Reading receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into) override;
};

} // namespace pc::line
