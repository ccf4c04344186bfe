#pragma once
// The one place that reads a --line argument and opens the line it names.
//
//   /dev/ttyUSB0, ./x, ../x   any tty path (a path holds a '/')
//   pty  or  pty:LINK         a new pseudo-terminal (LINK: a symlink to it)
//   tcp:HOST:PORT             raw TCP ([::1]:PORT for an IPv6 address)
//   rfc2217://HOST:PORT       an RFC 2217 serial port server
//   sim:wire                  TX joined to RX
//   sim:wire?flip=P&drop=P&stall=MS&seed=N&frame=N   the same with faults
//                             (frame: bytes per frame, the caller's default unless given)
//   sim:echo                  a store-and-forward far end
//   sim:silent                nothing on the line
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pc/ending.h"
#include "pc/line/first_arrival.h"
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

// `frame_bytes`: the frame of a faulty wire unless the address gives one.
LineAddress parse_line_address(std::string_view text, std::uint32_t frame_bytes); // throws BadLineAddress

struct OpenedLine {
    std::unique_ptr<Line> line;
    std::string announcement; // what the operator must be told before the program starts, if anything
};

// Throws SystemError; RunEnded when the ending is posted while it waits (a
// TCP connect). With `wait_and_tell`, a tty device or a server not there at
// the start is waited for (see first_arrival.h), and what the wait finds is
// told through it. `learns_far_end`: a pseudo-terminal made learns what its
// far end sets (a tap's application side; pc/line/pty.h).
OpenedLine open_line(const LineAddress& address, const Ending& ending, const Tell& wait_and_tell = {},
                     bool learns_far_end = false);

} // namespace pc::line
