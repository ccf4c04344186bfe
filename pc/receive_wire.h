#pragma once
// The receiving half of the wire between the far end and COM1's UART: the
// bytes a line has handed over, each with the time it reaches the UART.
//
// A wire carries one character at a time, so each byte arrives no sooner
// than a character time after the one before it, and no sooner than the
// earliest time it can have been on the wire at all (which the serial link
// works out from how the line hands its bytes over). A byte of the line's
// own protocol (telnet negotiation) that the link charges for takes its
// character time on the wire and is not carried on to the UART. Bytes are
// kept in order until their time has come.
//
// The bytes of one hand-over, back to back, are one run; a run is a start
// time, a character time and a count, so the wire keeps one byte of memory
// for each byte it holds, whatever the runs. Its room is counted in
// characters, the protocol's included: it holds at most kCapacity bytes,
// and is booked at most kCapacity character times ahead.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "pc/clock.h"
#include "pc/line_format.h"

namespace pc {

class ReceiveWire {
public:
    static constexpr std::size_t kCapacity = 4096;

    // A byte that cannot have reached the UART before `earliest`. The wire
    // must have room.
    void carry(std::uint8_t byte, Nanoseconds earliest, Nanoseconds char_time);
    // A character time taken on the wire by a byte the UART never sees.
    void occupy(Nanoseconds earliest, Nanoseconds char_time);

    bool empty() const { return m_count == 0; }
    std::size_t size() const { return m_count; }
    // How many characters it can take by `now`: its capacity, less the
    // bytes it holds and less the character times it has booked beyond `now`.
    std::size_t room(Nanoseconds now, Nanoseconds char_time) const;
    // When it will have room for `count` characters (count <= kCapacity).
    Nanoseconds room_at(std::size_t count, Nanoseconds char_time) const;
    // When the byte at `index` (0: the next) reaches the UART; kNever past the last.
    Nanoseconds time_of(std::size_t index) const;
    Nanoseconds next_time() const { return time_of(0); }
    // When the last byte or protocol character carried arrives; for a wire
    // that never carried anything, long ago.
    Nanoseconds last_time() const { return m_last; }

    // The next byte, with its time, taken off the wire.
    TimedByte take();
    // What it holds reaches the UART no sooner than `earliest`, back to
    // back as it was: it waited for a receiver that was held.
    void hold_until(Nanoseconds earliest);

private:
    struct Run {
        Nanoseconds first;     // the time of the run's first byte still on the wire
        Nanoseconds char_time; // the spacing of its bytes
        std::size_t count;
    };
    // When a character carried now, no sooner than `earliest`, arrives.
    Nanoseconds next_slot(Nanoseconds earliest, Nanoseconds char_time) const;

    std::array<std::uint8_t, kCapacity> m_bytes{};
    std::size_t m_head = 0, m_count = 0;
    std::deque<Run> m_runs;
    Nanoseconds m_last = -kNever / 2;
};

} // namespace pc
