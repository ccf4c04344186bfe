#pragma once
// The one place that reads a --line argument and opens the line it names.
//
//   /dev/ttyUSB0, ./x, ../x   any tty path (a path holds a '/')
//   pty  or  pty:LINK         a new pseudo-terminal (LINK: a symlink to it)
//   tcp:HOST:PORT             raw TCP ([::1]:PORT for an IPv6 address)
//   rfc2217://HOST:PORT       an RFC 2217 serial port server
//   sim:wire                  TX joined to RX
//   sim:wire?flip=P&drop=P&stall=MS&seed=N&frame=N   the same with faults
//   sim:echo                  a store-and-forward far end
//   sim:silent                nothing on the line
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pc/line/line.h"
#include "pc/line/sim.h"

namespace pc::line {

struct LineAddress {
    enum class Kind { Tty, Pty, Tcp, Rfc2217, SimWire, SimEcho, SimSilent };
    Kind kind = Kind::Tty;
    std::string path; // the tty path, or the pty's link (may be empty), or the host
    std::uint16_t port = 0;
    WireFaults faults;
    bool operator==(const LineAddress&) const = default;
};

// A --line argument that names no line; the message says what would.
class BadLineAddress : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

LineAddress parse_line_address(std::string_view text); // throws BadLineAddress

struct OpenedLine {
    std::unique_ptr<Line> line;
    std::string announcement; // what the operator must be told before the program starts, if anything
};

OpenedLine open_line(const LineAddress& address); // throws SystemError

} // namespace pc::line
