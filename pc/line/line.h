#pragma once
// The wire side of the UART: where COM1's bytes really go.
//
// A Line moves bytes and settings and nothing more: it never paces (the UART
// does) and knows nothing of registers. All calls come from the machine's
// I/O thread. A line whose peer has gone goes silent: it stops offering a
// descriptor to poll, drops what is sent and delivers nothing, so the
// program keeps running and nothing spins.
#include <cstdint>
#include <string>

#include "pc/clock.h"
#include "pc/uart8250.h"

namespace pc::line {

class Line {
public:
    virtual ~Line() = default;

    // The descriptor to poll for input and output space; -1 for a simulated
    // line or one that has gone silent.
    virtual int poll_fd() const { return -1; }
    // poll_fd() is readable (or hung up): take in what is there.
    virtual void on_readable(Nanoseconds /*now*/) {}
    // The line holds output of its own (protocol traffic) for poll_fd();
    // on_writable() is called once there is room.
    virtual bool wants_writable() const { return false; }
    virtual void on_writable() {}

    // When the next received byte arrived (or will arrive, on a simulated
    // line); kNever while none is there.
    virtual Nanoseconds next_arrival() const = 0;
    // Takes that byte; only after next_arrival() gave a time.
    virtual std::uint8_t take() = 0;
    // How many received bytes wait for the UART (a backlog worth grouping).
    virtual std::size_t waiting() const { return next_arrival() == kNever ? 0 : 1; }

    // A byte that left the UART's shift register at `now`. False: the line
    // cannot take it yet (its buffer is full); poll_fd() for output space and
    // offer it again.
    virtual bool send(std::uint8_t byte, Nanoseconds now) = 0;

    // The UART's settings, whole, after each change.
    virtual void set_format(const LineFormat& /*format*/) {}
    virtual void set_modem_lines(bool /*dtr*/, bool /*rts*/) {}
};

} // namespace pc::line
