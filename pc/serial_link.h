#pragma once
// What joins COM1's UART to its line. It has no thread and no clock of its
// own: the machine runs a pass whenever it wakes, and a pass does all that
// is due by then:
//   - the line's own work (output it holds, looking for a line that went);
//   - the UART's settings go to the line, whole, after a change, once the
//     divisor latch is closed again (and to the traffic log, which notes a
//     change of speed or format);
//   - the bytes written to THR are handed to the line, each with the time
//     it leaves the shift register; for a far end with no wire before it
//     (a pseudo-terminal, a socket), which sees them at once, the UART's
//     FIFO is held to 16 bytes (kNoWireFifo), so that none is handed over
//     more than that ahead of its time;
//   - what the line has handed over goes onto the receive wire
//     (pc/receive_wire.h), and what the wire has brought by now reaches the
//     receiver, each byte through its own interrupt, in order;
//   - what the line told (a setting refused, the line gone or back) goes
//     to the traffic log and to the notice sink;
//   - the traffic log writes the bursts that have ended.
// Between passes the machine waits on what wait_descriptor() and
// next_due() give.
//
// The receive side. A byte reaches the UART a character time after the
// byte before it at the soonest, as on a wire, and never before it can have
// been on the wire at all:
//   - a simulated far end's byte at its own time;
//   - a byte read from a descriptor was not on the line before the line was
//     last found empty (a read that found no more, or a wait that watched
//     it and saw nothing: the read schedule keeps when); what has waited since a read that did not empty
//     the line follows the bytes before it back to back. What a
//     pseudo-terminal or a socket hands over comes in one piece, so it is
//     not dated before its read; what a serial device's kernel took in at
//     the line's speed while nobody read may be dated back, as far as the
//     line's speed allows;
//   - a byte read from a descriptor comes no sooner than a character after
//     the bytes handed to the line before the read have left the UART: the
//     far end had those early, and its answer begins after them on a wire;
//   - a line's own protocol bytes (RFC 2217's negotiation and answers)
//     take their character times on the wire as data does, beyond an
//     allowance that lets a negotiation or an answer now and then delay no
//     data (ProtocolAllowance).
// The wire holds what is not due yet (4096 bytes at most: while it is
// full, the line is not read, so a far end faster than the line is held
// back by its kernel, as a wire's speed would hold it). The log stamps
// each received byte with the time it reached the UART, and writes its
// lines in the order of their times.
//
// Wake-ups. When the line is read and watched for input, and when a wait
// wakes for it, the read schedule decides (pc/read_schedule.h): the link
// tells it what each read and each wait found, and asks it at each pass
// and before each wait.
//
// A pass started while one is under way (an interrupt routine of the
// program's that reads LSR while the FIFO is full makes the machine wait,
// and the wait runs a pass) only hands THR's bytes to the line: no byte is
// delivered, so none overtakes the one whose interrupt is running.
#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pc/board.h"
#include "pc/clock.h"
#include "pc/line/line.h"
#include "pc/protocol_allowance.h"
#include "pc/read_schedule.h"
#include "pc/receive_wire.h"
#include "pc/recent_traffic.h"
#include "pc/traffic_sink.h"

namespace pc {

class SerialLink {
public:
    // A far end with no wire before it gets THR's bytes no more than this
    // many characters ahead of their time: the UART's FIFO holds this many,
    // so a refill hands them over at once (not a wake-up a character), and
    // an echo is held back no more than that.
    static constexpr std::size_t kNoWireFifo = 16;

    using NoticeSink = std::function<void(const line::LineNotice&)>;

    // The traffic's sink (the log, a capture), if any, must outlive the
    // link. `notices` may be empty. `start`: when the line was opened (it
    // was empty then).
    SerialLink(Board& board, std::unique_ptr<line::Line> line, Nanoseconds start, TrafficSink* traffic,
               NoticeSink notices = {});

    // `timed_arrivals`: a wait that returns on an interrupt (the RX
    // terminal's) runs the pass, and the bytes on the wire reach the UART as
    // that wait wakes for them, a group at a time (see next_due()).
    void pass(Nanoseconds now, bool timed_arrivals = false);

    // The line's descriptor and the events a wait should watch on it; fd -1
    // when there is nothing to watch.
    pollfd wait_descriptor() const;
    // After each wait: the descriptor it watched and what it reported (fd
    // -1 for none), at `now`.
    void after_wait(const pollfd& watched, Nanoseconds now);
    // When a pass next has something to do by time alone: the log's next
    // burst end, the line's own work, a stream's next read and, where
    // `timed_arrivals` (a wait that returns on an interrupt), the bytes on
    // their way.
    Nanoseconds next_due(bool timed_arrivals) const;

    // The line could not take the bytes at their times and still holds some back.
    bool transmitter_blocked() const { return m_tx_blocked; }

    // Bytes are on the receive wire, still to reach the UART.
    bool receiving() const { return !m_wire.empty(); }
    // The earliest time a received byte not delivered yet can carry.
    Nanoseconds received_settled(Nanoseconds now) const;

    // The errors the line's device counted on what it received since the
    // line was opened, read now (nullopt where it keeps none), and written
    // to the log; what they tell for the first time goes to the notice sink.
    std::optional<line::LineErrors> read_line_errors(Nanoseconds now);

    // The bytes handed to the line and delivered from it since the start.
    std::uint64_t bytes_sent() const { return m_bytes_sent; }
    std::uint64_t bytes_received() const { return m_bytes_received; }

    // Keeps the bytes of both directions, with their times, in `recent` from
    // now on (a view of the RX terminal asks it); nullptr for none.
    void keep_recent(RecentTraffic* recent) { m_recent = recent; }

    line::Line& line() { return *m_line; }
    const line::Line& line() const { return *m_line; }
    // Closes the line (its lock goes, a pty link is removed); no pass after.
    void close_line() { m_line.reset(); }

private:
    void apply_settings(Nanoseconds now);
    void pass_notices(Nanoseconds now);
    void transmit(Nanoseconds now);
    // What the line has handed over, onto the receive wire.
    void read(Nanoseconds now);
    void read_arrivals(Nanoseconds now);
    void read_descriptor(Nanoseconds now);
    // When the bytes of a read of `count` at `now` can have been on the
    // wire, at the soonest; `empty_at`: when the line was last found empty
    // (nullopt: they waited behind the bytes read before them).
    Nanoseconds earliest(Nanoseconds now, std::size_t count, std::optional<Nanoseconds> empty_at) const;
    // What the wire has brought by `now`, to the receiver; for a wait that
    // returns on an interrupt, only once the read schedule's arrivals_due() has come.
    void deliver(Nanoseconds now, bool timed_arrivals);
    // What the read schedule looks at, at `now`.
    ReadSchedule::Moment moment(Nanoseconds now) const;
    // The earliest time a byte not logged yet can carry: the log's lines
    // before it are settled.
    Nanoseconds settled(Nanoseconds now) const;
    Nanoseconds char_time() const { return m_board.uart().char_time(); }

    Board& m_board;
    std::unique_ptr<line::Line> m_line;
    TrafficSink* m_log; // the traffic's
    RecentTraffic* m_recent = nullptr;
    NoticeSink m_notices;
    std::uint64_t m_applied_settings = ~std::uint64_t{0};
    bool m_in_pass = false;
    Nanoseconds m_passed_at = 0; // the last pass's time

    bool m_tx_blocked = false;
    Nanoseconds m_sent_until; // when the bytes handed to the line so far have left the UART

    ReceiveWire m_wire;
    ProtocolAllowance m_protocol_allowance;
    ReadSchedule m_schedule;
    // Reused for each read: it grows to the largest read and keeps that
    // (not reserved whole: 64 KiB a line, a rack's hundreds of them grown
    // into its threads' heaps a system call at a time as the runs start).
    std::vector<TimedByte> m_arrived;
    std::uint64_t m_bytes_sent = 0, m_bytes_received = 0;
};

} // namespace pc
