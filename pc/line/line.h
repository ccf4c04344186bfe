#pragma once
// The wire side of the UART: where COM1's bytes really go.
//
// A Line does what a line does and nothing more: it takes bytes to send,
// says what has arrived and when, offers a descriptor to wait on, and takes
// settings, and tells what the operator must hear by notices. It never
// paces (the UART does) and knows nothing of registers. All calls come from
// the machine, on one thread. A line whose peer has gone goes silent: it
// stops offering a descriptor, drops what is sent and delivers nothing, so
// the program keeps running and nothing spins; gone() then says so, for a
// wrapper that brings the line back (pc/line/returning_line.h).
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line_format.h"

namespace pc::line {

// What a line tells the operator as it happens.
struct LineNotice {
    // Refused: a setting the device refused or altered. Lost, Back: the line
    // went, and came back. Away: how the search for a line that went is
    // going (its device there but busy).
    enum class Kind { Refused, Lost, Back, Away };
    Kind kind = Kind::Refused;
    std::string text; // "the device kept 19200 bps (asked 14400 bps)", "/dev/ttyUSB0 is gone; ..."
    bool operator==(const LineNotice&) const = default;
};

class Line {
public:
    virtual ~Line() = default;

    // Bytes that leave the UART, each with the time it has left the shift
    // register; returns how many the line took. Fewer than given: its buffer
    // is full; the machine offers the rest again once descriptor() is
    // writable.
    virtual std::size_t send(std::span<const TimedByte> bytes) = 0;

    // Appends at most `most` of the bytes that have arrived by `now`, oldest
    // first, each with the time it arrived. A line on a descriptor learns of
    // its bytes only when it reads them, here (a read that finds nothing
    // costs one call); it takes them to have come in back to back, one per
    // `char_time`, the last one now.
    virtual void receive(Nanoseconds now, Nanoseconds char_time, std::size_t most, std::vector<TimedByte>& into) = 0;
    // When the next byte arrives, for a line that knows it ahead (a
    // simulated far end); kNever for one that does not, or has none.
    virtual Nanoseconds next_arrival() const { return kNever; }
    // How many of the bytes the last receive() read were the line's own
    // protocol (telnet commands and negotiation) and gave no data: they took
    // the line's time all the same, and count against the same `most`.
    virtual std::size_t protocol_bytes_received() const { return 0; }
    // False while the line will not read (its replies to what it would read
    // have no room to go): a wait then does not watch for input.
    virtual bool wants_readable() const { return true; }

    // The descriptor to wait on for input and for output room; -1 for none
    // (a simulated line, or one that has gone silent).
    virtual int descriptor() const { return -1; }
    // The line holds output of its own it could not write yet (protocol
    // bytes): once descriptor() is writable, flush() writes what it can.
    virtual bool wants_writable() const { return false; }
    virtual void flush() {}

    // The UART's settings, whole, after each change. A line that can read
    // them back from its device checks them, and tells of a field the
    // device refused or altered by a notice.
    virtual void set_format(const LineFormat& /*asked*/) {}
    virtual void set_modem_lines(bool /*dtr*/, bool /*rts*/) {}

    // The notices since the last call, oldest first.
    virtual std::vector<LineNotice> take_notices() { return {}; }

    // The line's peer has gone; the line is silent for good.
    virtual bool gone() const { return false; }
    // Work of the line's own, run by every pass (looking for a line that
    // has gone), and when it is next due by time alone; kNever for none.
    virtual void run_due(Nanoseconds /*now*/) {}
    virtual Nanoseconds next_due() const { return kNever; }
};

} // namespace pc::line
