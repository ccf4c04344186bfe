#pragma once
// Lines a frame's answer up with the frame sent, as a bit error rate
// tester does after a slip: a byte lost on the way (or one added) shifts
// everything after it, and compared by position the rest of the frame
// would read as half its bits wrong.
//
// The alignment taken has the fewest bytes that differ, are missing or are
// extra; of those, the fewest bytes missing or extra, then the fewest bits
// differing (so a flipped byte beside a slip is taken as the flip, not the
// byte next to it). Two kinds of gap cost nothing, as neither says anything
// about the wire: the frame's tail that was not taken back (the answer
// full, or cut short by the silence limit), and bytes of the frames before
// that came late, first in this answer (the tails that their own answers
// did not take: `late`). They are still missing and extra.
//
// Late bytes come in the order they were sent. The answer may begin
// anywhere among them (those before were dropped by a flush, or lost), and
// once this frame's bytes begin, the late bytes not come are past. Between
// two late bytes taken, late bytes passed over were lost on the way (a far
// end's buffer that filled in a stall loses a run of them): going on past
// them costs more than a byte wrong, so that a run of late bytes is taken
// where it begins and not at a byte further on that happens to be the same,
// and the frame's own bytes are not read as late bytes picked here and
// there. Only a run of late bytes the same as the answer's is late (a late
// byte that differs costs a byte wrong, as a flipped byte of the frame
// does). Bytes the same as late ones and as this frame's (a late frame of
// the same pattern) are late, as they came first. Fewer than 32 bytes after
// late ones that are not the frame's first bytes as sent are late too: too
// few to tell. Only the late bytes near where pieces of the answer are
// found among them are looked at (of the first 256 KiB), so a long `late`
// costs little more than a short one.
//
// An alignment that needs more than kMostSlips other bytes extra is no slip
// but a wrong answer (every bit inverted, or noise), and is compared by
// position; bytes missing are not limited, as a far end whose buffer
// overflowed loses a run of them. So is one whose bytes lined up mostly
// differ still: where most bytes have a bit flipped (or the far end is at
// another speed), slips line a few bytes more up by chance, slips that did
// not happen, and the bits compared by position are the line's own.
#include <cstdint>
#include <span>
#include <vector>

namespace app {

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
    bool wrong_answer = false; // no alignment with kMostSlips slips or fewer lines most bytes up: compared by position
};

AnswerAlignment align_answer(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> taken,
                             std::span<const std::uint8_t> late = {});

} // namespace app
