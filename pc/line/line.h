#pragma once
// The wire side of the UART: where COM1's bytes really go.
//
// A Line does what a line does and nothing more: it takes bytes to send,
// hands over what has come in, says what to wait on, takes settings, and
// tells what the operator must hear by notices. It never paces (the UART
// sends, and the serial link's receive wire delivers, at the line's speed)
// and knows nothing of registers. All calls come from the machine, on one
// thread. A line whose peer has gone goes silent: it stops offering a
// descriptor, drops what is sent and delivers nothing, so the program keeps
// running and nothing spins; gone() then says so, for a wrapper that
// brings the line back (pc/line/returning_line.h).
//
// Every call is pure: a line answers each one itself, and a wrapper must
// forward each one, which the compiler checks. Kinds of line that share
// answers get them from a base of their kind (FdLine, SimulatedLine).
#include <cstddef>
#include <cstdint>
#include <optional>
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
    // going (its device there but busy). Errors: a kind of error the device
    // counted on what it received, told the first time it counts one.
    enum class Kind { Refused, Lost, Back, Away, Errors };
    Kind kind = Kind::Refused;
    std::string text; // "the device kept 19200 bps (asked 14400 bps)", "/dev/ttyUSB0 is gone; ..."
    bool operator==(const LineNotice&) const = default;
};

// The errors a serial device counted on the bytes it received (a character
// without its stop bit, a wrong parity bit, a byte lost for want of room, a
// line held low for a character or more), since the line was opened.
struct LineErrors {
    std::uint64_t framing = 0, parity = 0, overrun = 0, breaks = 0;
    LineErrors& operator+=(const LineErrors& more)
    {
        framing += more.framing;
        parity += more.parity;
        overrun += more.overrun;
        breaks += more.breaks;
        return *this;
    }
    bool operator==(const LineErrors&) const = default;
};

// How a line's bytes come in, which tells the serial link when they can
// have been on the wire (see pc/serial_link.h).
enum class Arrival {
    // The line knows when each byte arrives and gives it then (a simulated far end).
    Timed,
    // A read hands over what the far end wrote, all at once and with no
    // wire before it (a pseudo-terminal, a socket): dated at its read while
    // the line is watched, dated back only when read as a stream.
    AtOnce,
    // A serial device: its kernel took the bytes in at the line's speed
    // while nobody read, so a read's bytes may be dated back.
    AtLineRate,
};

// The UART's settings, whole, as the line is given them after each change.
struct LineSettings {
    LineFormat format;
    bool dtr = false;
    bool rts = false;
    bool modem_lines = true; // false: DTR and RTS are left as they are (a line only listened to)
    bool operator==(const LineSettings&) const = default;
};

// The most a descriptor line reads in one call to its descriptor.
inline constexpr std::size_t kReadChunk = 4096;

// What a read brought besides the data.
struct Reading {
    // Bytes of the line's own protocol (telnet commands and negotiation)
    // that gave no data: they took the line's time all the same.
    std::size_t protocol = 0;
    // The read found the line empty: it gave fewer bytes than asked.
    bool drained = true;
};

// What a wait should watch for the line.
struct LineWaits {
    int descriptor = -1;               // -1: none (a simulated line, or one gone silent)
    bool reads = true;                 // false while the line will not read (its replies have no room)
    bool writable = false;             // it holds output of its own that the descriptor must take
    Nanoseconds due = kNever;          // its own work (looking for a line that went), by time alone
    Nanoseconds next_arrival = kNever; // a Timed line's next byte
};

class Line {
public:
    virtual ~Line() = default;

    virtual Arrival arrival() const = 0;

    // Bytes that leave the UART, each with the time it has left the shift
    // register; returns how many the line took. Fewer than given: its buffer
    // is full; the machine offers the rest again once the descriptor is
    // writable.
    virtual std::size_t send(std::span<const TimedByte> bytes) = 0;

    // Appends at most `most` bytes that have come by `now`, oldest first: a
    // Timed line's with their own times, any other's with `now`, the time
    // of the read (the serial link dates them).
    virtual Reading receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into) = 0;

    virtual LineWaits waits() const = 0;
    // The line's own work, run by every pass: output of its own written
    // where the descriptor takes it, a line that went looked for.
    virtual void run(Nanoseconds now) = 0;

    // A line that can read its settings back from its device checks them,
    // and tells of a field the device refused or altered by a notice.
    virtual void apply(const LineSettings& settings) = 0;

    // The notices since the last call, oldest first.
    virtual std::vector<LineNotice> take_notices() = 0;

    // Reads the device's error counters now and returns the errors since
    // the line was opened; nullopt for a line whose device keeps none (a
    // pseudo-terminal, a socket, a simulated far end). A kind counted for
    // the first time is told by a notice. A line that keeps them reads them
    // itself too, at cheap moments (pc/line/error_counts.h), so its owner
    // need ask only when it wants them.
    virtual std::optional<LineErrors> count_errors() = 0;

    // The line's peer has gone; the line is silent for good.
    virtual bool gone() const = 0;

    // What the line knows of a far end that is not there to answer, as a
    // sentence (nobody reads a pseudo-terminal's far end; a server never
    // took up RFC 2217); empty when it knows of none. Asked after a test
    // that got no answer, or not the whole one.
    virtual std::string absent_far_end() const = 0;

    // The settings the far end itself gave its side of the line, as the line
    // last learned them (a pseudo-terminal made for a tap's application
    // side: the speed and stop bits its program set in its termios); nullopt
    // where the line cannot tell, or nothing has been set.
    virtual std::optional<LineFormat> far_end_format() const = 0;
};

} // namespace pc::line
