#pragma once
// Lines a frame's answer up with the frame sent, as a bit error rate
// tester does after a slip: a byte lost on the way (or one added) shifts
// everything after it, and compared by position the rest of the frame
// would read as half its bits wrong.
//
// The alignment taken has the fewest bytes that differ, are missing or are
// extra, less the late bytes (below) it knows for what they are; of those,
// the fewest bytes missing or extra, then the fewest bits differing (so a
// flipped byte beside a slip is taken as the flip, not the byte next to
// it). Two kinds of gap cost nothing, as neither says anything about the
// wire: the frame's tail that was not taken back (the answer full, or cut
// short by the silence limit), and bytes of the frames before that came
// late, first in this answer (the tails that their own answers did not
// take: `late`). They are still missing and extra. An alignment that needs
// more than kMostSlips other bytes extra is no slip but a wrong answer
// (every bit inverted, or noise), and is compared by position; bytes
// missing are not limited, as a far end whose buffer overflowed loses a run
// of them.
#include <cstdint>
#include <span>
#include <vector>

namespace scopetest {

// What became of one byte: sent and taken back (the same, or differing),
// sent and not taken back (missing), or taken back and never sent (extra).
enum class Aligned : std::uint8_t { same, differing, missing, extra };

inline constexpr int kMostSlips = 32;

struct AnswerAlignment {
    std::vector<Aligned> steps; // in the order of the frame and its answer; late bytes are extra
    std::uint16_t compared = 0; // bytes sent and taken back: same or differing
    std::uint16_t differing = 0;
    std::uint16_t differing_bits = 0; // over the bytes differing: sent XOR taken back
    std::uint16_t missing = 0;
    std::uint16_t extra = 0;
    std::size_t late_used = 0; // how far into `late` the answer took bytes: those before were not taken back
};

AnswerAlignment align_answer(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> taken,
                             std::span<const std::uint8_t> late = {});

} // namespace scopetest
