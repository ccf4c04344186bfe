#pragma once
// The bytes of one direction of a line grouped into Modbus RTU frames, as
// a bus analyser splits them. A frame ends at the silent interval (3.5
// character times; bus/rtu.h). One longer than the protocol's 256 bytes is
// cut there, so that a stream that never pauses is held in pieces of
// bounded size, never whole. Inside a frame a pause longer than 1.5
// character times breaks the protocol, and is counted; where the bytes
// before such a pause already end in their own CRC they were a frame of
// their own, followed too soon by the next: the frame is split there, and
// the next is marked as after a short gap.
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/clock.h"

namespace bus {

struct RtuFrame {
    static constexpr std::size_t kMostBytes = 256; // the longest Modbus RTU frame

    std::vector<std::uint8_t> bytes; // kMostBytes at most
    pc::Nanoseconds starts = 0;      // when its first byte began on the wire
    pc::Nanoseconds ends = 0;        // when its last byte was whole
    pc::Nanoseconds char_time = 0;   // the line's character time
    bool cut = false;                // more came without the silent interval: it was cut at kMostBytes
    bool continued = false;          // it goes on from a frame cut before it: too long, as that one
    bool after_short_gap = false;    // it began sooner after the frame before than the silent interval
    int long_pauses = 0;             // pauses longer than 1.5 character times between its bytes
    pc::Nanoseconds longest_pause = 0;

    // Too long for Modbus RTU: a piece of a longer stream.
    bool too_long() const { return cut || continued; }
    // A whole frame whose last two bytes check the rest.
    bool crc_ok() const;
};

class RtuFramer {
public:
    using Ended = std::function<void(RtuFrame&& frame)>;
    explicit RtuFramer(Ended ended) : m_ended(std::move(ended)) {}

    // A byte whole on the wire at `at`, at `char_time`.
    void add(std::uint8_t byte, pc::Nanoseconds at, pc::Nanoseconds char_time);
    // No byte still to come can be whole before `settled`: the frame under
    // way ends once its silence has lasted.
    void idle(pc::Nanoseconds settled);
    // When the frame under way ends if nothing more comes; kNever for none.
    pc::Nanoseconds next_due() const;
    // The frame under way ends as far as it came.
    void end();

private:
    void finish();

    Ended m_ended;
    RtuFrame m_frame;
    bool m_under_way = false;
    pc::Nanoseconds m_char_time = 0;
};

} // namespace bus
