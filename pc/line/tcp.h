#pragma once
// Raw bytes over TCP: a device server in raw mode, or socat. Speed and
// modem lines have no meaning here and are ignored. A peer that closes the
// connection, or resets it, leaves the line silent.
#include <cstdint>
#include <string>

#include "pc/ending.h"
#include "pc/fd.h"
#include "pc/line/fd_line.h"

namespace pc::line {

// Connects to host:port (name or address), non-blocking once connected,
// Nagle off. Throws SystemError naming the address: refused, unreachable,
// unknown host, or no answer within the time limit; RunEnded when the
// ending is posted while it waits.
Fd connect_tcp(const std::string& host, std::uint16_t port, const Ending& ending);

class TcpLine final : public FdLine {
public:
    TcpLine(const std::string& host, std::uint16_t port, const Ending& ending) : FdLine(connect_tcp(host, port, ending))
    {}
};

} // namespace pc::line
