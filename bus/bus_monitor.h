#pragma once
// What a bus analyser counts on a Modbus RTU bus, from its frames (as
// bus/rtu_framer.h splits them), with their times: per unit the requests,
// the answers (and of them the exceptions, by code), the frames whose CRC
// failed, the requests nobody answered, and the turnaround (from a
// request's last byte to its answer's first): least, median, 99th
// percentile, most. And the protocol's timing violations: pauses longer
// than 1.5 characters inside a frame, and frames that began sooner than
// the silent interval after the frame before.
//
// A frame's side is known on a tap (the master's side sends requests, the
// slave's answers), or not (a listen-only monitor on a multi-drop bus).
// Where it is not, a frame is an answer when it has the unit and function
// code of the request waiting for one (or its exception, the function with
// 0x80), and is not that request again (but for functions 5 and 6, whose
// answer repeats the request); every other frame is a request. A request
// waiting for its answer is unanswered once another request comes, or
// when kAnswerTimeout has passed without one. A broadcast (unit 0) waits
// for none.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "bus/rtu_framer.h"
#include "bus/turnaround_samples.h"
#include "pc/clock.h"

namespace bus {

// The time a master waits for an answer, as Modbus masters' usual default.
inline constexpr pc::Nanoseconds kAnswerTimeout = 1 * pc::kSecond;

enum class Side { unknown, master, slave };

struct UnitCounts {
    std::uint64_t requests = 0;
    std::uint64_t answers = 0;                        // exceptions among them
    std::map<std::uint8_t, std::uint64_t> exceptions; // by exception code
    std::uint64_t crc_errors = 0;
    std::uint64_t unanswered = 0;
    TurnaroundSamples turnarounds; // each answer's

    // The turnaround's figures; nullopt before an answer.
    std::optional<Turnarounds> turnaround() const { return turnarounds.figures(); }
};

struct BusCounts {
    std::uint64_t frames = 0;
    std::uint64_t crc_errors = 0;  // of every frame, a unit's or too short for one
    std::uint64_t too_long = 0;    // pieces of a stream longer than a frame
    std::uint64_t long_pauses = 0; // inside frames
    std::uint64_t short_gaps = 0;  // between frames
    std::map<std::uint8_t, UnitCounts> units;
};

// What one frame was taken as, for whoever shows the frames as they come.
enum class FrameKind { request, answer, exception, bad_crc, too_long, other };

class BusMonitor {
public:
    // A frame has ended; what it was taken as.
    FrameKind frame(Side side, const RtuFrame& frame);
    // At `now`: a request waiting longer than kAnswerTimeout is unanswered.
    void idle(pc::Nanoseconds now);
    // When idle() next has something to do; kNever for nothing.
    pc::Nanoseconds next_due() const;
    // The bus has been watched to its end: a request still waiting is unanswered.
    void end();

    const BusCounts& counts() const { return m_counts; }

private:
    struct Waiting {
        std::uint8_t unit, function;
        std::vector<std::uint8_t> bytes;
        pc::Nanoseconds ended;
    };
    void unanswered();

    BusCounts m_counts;
    std::optional<Waiting> m_waiting;          // the request waiting for its answer
    std::optional<pc::Nanoseconds> m_last_end; // the end of the frame before, either side
};

} // namespace bus
