#pragma once
// When the serial link reads its line, and when the machine's waits wake
// for it. No I/O and no clock: the link tells it what each read and each
// wait found, and asks it, at a moment, whether to watch the descriptor,
// whether to read now, and when the next read and the next hand-over to
// the UART are due.
//
// A descriptor is watched for input while the line is quiet. A read that
// brings a stream's worth (or leaves more behind) begins a stream, which
// is not watched but read at every pass the machine makes anyway (not
// again before a character can have come), and at the end of each group
// time, when what the group brought decides whether it still flows: so a
// wait that would sleep wakes for a stream once a group, as a USB adapter
// sends a stream in packets; what a stream's read brings, unwatched, came
// at any time since the line was found empty, and may be dated back
// (pc/serial_link). A stream is read again only once the wire has room for
// a stream's worth, so that a slow pass (strace, a loaded machine) reads a
// group, not the few bytes that came during the last call; a wire without
// that room is not watched either, and the next read is due when it has it. A wait that returns on an interrupt (the RX
// terminal's) takes the bytes on the wire a group at a time: a group time
// after it last took some (the first byte after a quiet spell at its own
// time), or when the last is due. A tap's wait, which sends each byte on
// to its other line, takes them two at a time (at the second's time) or
// the last at its own, so that none waits more than a character; it
// watches a stream for input too, so that a serial device's next piece is
// sent on as it comes, not a group later. A simulated line is read
// whenever the wire has room, and its bytes are taken at their own times.
//
// It also keeps when the line was last found empty (a read that found no
// more, or a wait that watched it and saw nothing), which dates the bytes
// read next (pc/serial_link.h).
#include <cstddef>
#include <limits>
#include <optional>

#include "pc/clock.h"
#include "pc/line/line.h"
#include "pc/receive_wire.h"

namespace pc {

// How a wait wakes for the bytes on the receive wire, still to reach the UART.
enum class ArrivalWakes {
    none,    // it does not: it takes what has come by its own wake-up
    grouped, // a wait that returns on an interrupt (the RX terminal's): a group at a time
    paired,  // a tap's, which sends each byte on: two at a time, or the last at its own
};

class ReadSchedule {
public:
    // The tuned numbers, each with its reason.
    //
    // A read or a group that brings this many bytes is a far end that
    // sends on and on (a flood, a long frame written at once), whose bytes
    // can wait for a group; fewer are a keystroke or an answer's piece,
    // taken at once.
    static constexpr std::size_t kStreamBytes = 16;
    // A group lasts a little less than a USB adapter's latency timer (16
    // ms unless set lower), so that a stream's byte reaches the screen at
    // most that long after it came, the group's read and its showing
    // included (p99 15 ms at 115200 bps under a paced flood): a lag a user
    // of such an adapter never sees anyway. Each group is a timer's
    // wake-up (70-90 us of CPU; at 10 ms they were most of a paced
    // flood's CPU).
    static constexpr Nanoseconds kGroupTime = 14 * kMillisecond;
    // And at least this many characters (at low speeds, where 16 ms is
    // fewer), so that a group of a stream at the line's speed can bring a
    // stream's worth and the stream goes on.
    static constexpr std::size_t kGroupChars = 16;
    // A stream is read, and a quiet line watched, only while the wire has
    // room for this many: a read then brings a group, not the few bytes that
    // came during a slow pass (7,112 reads for 16 KiB under slow calls
    // against 218), and a far end always ahead of the line is read once a
    // group, not a byte a pass.
    static constexpr std::size_t kStreamRoom = 16;
    // A stream read at every pass the machine makes anyway is not read
    // again before this many characters can have come: passes can follow
    // each other far faster than characters (a loopback's polls), and each
    // read is a system call.
    static constexpr Nanoseconds kRereadChars = 1;

    static_assert(kGroupChars >= kStreamBytes, "a group at the line's speed must be able to keep a stream");

    // What a decision looks at: the time, the receive wire then and its
    // character time, and the line: whether it has a descriptor that reads
    // (its waits()), and a simulated line's next arrival.
    struct Moment {
        Nanoseconds now;
        const ReceiveWire& wire;
        Nanoseconds char_time;
        bool reads = false;
        Nanoseconds next_arrival = kNever;
    };

    // `arrival`: how the line hands its bytes over; `start`: when it was
    // opened (it was empty then).
    ReadSchedule(line::Arrival arrival, Nanoseconds start);

    // How long a stream's bytes are gathered before they are taken.
    static Nanoseconds group_time(Nanoseconds char_time);

    // Whether a wait that wakes for arrivals so watches the line's descriptor for input.
    bool watch(const Moment& m, ArrivalWakes wakes) const;
    // Whether a pass at `m.now` reads the line.
    bool read_now(const Moment& m) const;
    // When a pass next reads by time alone (kNever: only once watched
    // input comes), for a wait that wakes for arrivals so.
    Nanoseconds next_read(const Moment& m, ArrivalWakes wakes) const;
    // When a wait that wakes for arrivals so takes the bytes on the wire;
    // kNever for an empty wire, or a wait that does not.
    Nanoseconds arrivals_due(const Moment& m, ArrivalWakes wakes) const;

    // A read of a descriptor at `now`: the characters it brought (the
    // line's protocol bytes that take wire time included), and whether it
    // found the line empty.
    void read(Nanoseconds now, std::size_t count, bool drained, Nanoseconds char_time);
    // A wait that ended at `now`: whether it watched the descriptor for
    // input, and whether it found it readable (or hung up).
    void waited(Nanoseconds now, bool watched, bool input);
    // Bytes left the wire for the UART at `now`.
    void delivered(Nanoseconds now) { m_delivered_at = now; }

    // Whether the line is read as a stream and the last wait did not watch
    // it, so that its bytes may have come at any time since it was last
    // found empty. (A tap's wait watches a stream while the wire has room:
    // what it reads then came as the wait woke.)
    bool streaming_unwatched() const { return m_streaming && !m_watched; }

    // When the line was last found empty; nullopt when a read has brought
    // bytes since (what waits now follows them back to back).
    std::optional<Nanoseconds> found_empty_at() const { return m_found_empty; }

private:
    bool stream_room(const Moment& m) const { return m.wire.room(m.now, m.char_time) >= kStreamRoom; }

    bool m_timed;              // a simulated line: its bytes come with their times
    bool m_watched = false;    // the last wait watched the descriptor for input
    bool m_input_seen = false; // and found it readable; no read since
    // The last read was part of a stream: the next read is due by time,
    // and the descriptor is not watched for input meanwhile.
    bool m_streaming = false;
    Nanoseconds m_group_ends = 0;  // then the next read decides whether the stream flows
    std::size_t m_group_bytes = 0; // read during the group so far
    Nanoseconds m_last_read = -kNever / 2;
    Nanoseconds m_group_brought =
        -kNever / 2; // the last read at a group's end (or a stream's start) that brought bytes
    Nanoseconds m_delivered_at = std::numeric_limits<Nanoseconds>::min() / 2; // bytes last left the wire
    std::optional<Nanoseconds> m_found_empty;
};

} // namespace pc
