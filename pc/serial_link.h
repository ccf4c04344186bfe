#pragma once
// What joins COM1's UART to its line. It has no thread and no clock of its
// own: the machine runs a pass whenever it wakes, and a pass does all that
// is due by then:
//   - the UART's settings go to the line, whole, after a change, once the
//     divisor latch is closed again;
//   - what the line tells (a setting refused, the line gone or back) goes
//     to the traffic log and to the notice sink;
//   - the bytes written to THR are handed to the line as soon as they are
//     written, each with the time it leaves the shift register, so a line
//     on a descriptor sees them up to the FIFO's time early (16 characters
//     or 4 ms),
//     as a kernel's tty queue would let it;
//   - the bytes that have arrived by now reach the receiver, each through
//     its own interrupt, in order, no faster than one per character time:
//     a simulated line's at their own times, a descriptor's as fast as the
//     line's speed could have brought them since the receiver was last
//     ready (a pseudo-terminal or a socket has no wire to pace them), up
//     to a FIFO's time ahead, as the bytes a far end echoes come back as
//     early as they went out;
//   - the traffic log writes the bursts that have ended.
// Between passes the machine waits on what wait_descriptor() and
// next_due() give.
//
// A stream on a descriptor is taken in groups: a read that brings 16 bytes
// or more (a full FIFO's worth) is taken to be part of a stream, so the
// descriptor is not watched for the stream's next burst; the next pass
// reads it at the latest max(10 ms, 16 character times) later and takes all
// that came meanwhile, as a USB adapter sends a stream in packets. A read
// that brings fewer goes back to watching, so a lone byte is shown at once.
// Input that comes while the receiver is still busy with the bytes before
// it is read once the receiver can take a stream's worth (16 more), not
// watched for meanwhile, so a line always ahead of it is read in groups. A
// line's own protocol bytes (RFC 2217's negotiation) take the line's time
// as data does, so a flood of them is read no faster than a flood of data;
// while the line will not read (wants_readable()), input is not watched.
#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pc/board.h"
#include "pc/clock.h"
#include "pc/line/line.h"
#include "pc/traffic_log.h"

namespace pc {

class SerialLink {
public:
    static constexpr std::size_t kStreamBytes = 16;
    static constexpr Nanoseconds kStreamPass = 10 * kMillisecond;

    using NoticeSink = std::function<void(const line::LineNotice&)>;

    // The log, if any, must outlive the link. `notices` may be empty.
    SerialLink(Board& board, std::unique_ptr<line::Line> line, TrafficLog* log, NoticeSink notices = {});

    void pass(Nanoseconds now);

    // The line's descriptor and the events a wait should watch on it; fd -1
    // for none. Input is watched unless a stream is being read in groups.
    pollfd wait_descriptor() const;
    // After a wait, what the descriptor reported at `now`.
    void on_ready(short revents, Nanoseconds now);
    // When a pass next has something to do by time alone: the log's next
    // burst end, the next group of a stream and, where `timed_arrivals`
    // (a wait that returns on an interrupt), a simulated line's next byte.
    Nanoseconds next_due(bool timed_arrivals) const;

    // The line could not take the bytes at their times and still holds some back.
    bool transmitter_blocked() const { return m_tx_blocked; }

    // The bytes handed to the line and delivered from it since the start.
    std::uint64_t bytes_sent() const { return m_bytes_sent; }
    std::uint64_t bytes_received() const { return m_bytes_received; }

    line::Line& line() { return *m_line; }
    // Closes the line (its lock goes, a pty link is removed); no pass after.
    void close_line() { m_line.reset(); }

private:
    void apply_settings();
    void pass_notices(Nanoseconds now);
    void transmit(Nanoseconds now);
    void receive(Nanoseconds now);
    void deliver(const TimedByte& byte);
    // When the bytes read so far, data and the line's own, would have ended
    // at the line's speed.
    Nanoseconds line_free_at() const;
    // When a descriptor's next byte can be taken.
    Nanoseconds receiver_ready() const;
    // How long a stream's bytes are gathered before they are taken.
    Nanoseconds group_time() const;

    Board& m_board;
    std::unique_ptr<line::Line> m_line;
    TrafficLog* m_log;
    NoticeSink m_notices;
    std::uint64_t m_applied_settings = ~std::uint64_t{0};
    bool m_tx_blocked = false;
    bool m_streaming = false;
    Nanoseconds m_next_group = 0; // when a stream's next group is read
    // The line holds bytes the receiver could not take yet: the next read
    // is due when it can, and a wait does not watch for input meanwhile.
    bool m_input_waiting = false;
    bool m_input_seen = false;             // the last wait found the descriptor readable
    Nanoseconds m_last_read = -kNever / 2; // long ago
    // When the last read that held protocol bytes (telnet negotiation, which
    // the receiver never sees) would have ended at the line's speed: nothing
    // after it is read before, so those bytes cost what data would.
    Nanoseconds m_protocol_ends_at = 0;
    std::vector<TimedByte> m_arrived; // reused for each read
    std::uint64_t m_bytes_sent = 0, m_bytes_received = 0;
};

} // namespace pc
