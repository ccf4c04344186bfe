#include "selftest/answer_alignment.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <utility>

namespace scopetest {

namespace {

// The cost of an alignment, compared as a whole: bytes wrong (differing, or
// missing or extra where that costs), then bytes missing or extra (and
// late bytes passed over), then bits differing. The last two parts have 20
// bits each, more than the bytes of many frames fill.
//
// A late byte taken costs two gaps less than nothing: as late, a run of
// bytes leaves the frame's tail missing where as this frame's own it would
// not, and bytes that are the same either way (a late frame of the same
// pattern) are late ones, as they came first. It earns nothing more, so
// that only late bytes the same as the answer's are late: one that differs
// costs a byte wrong, as a byte of the frame flipped does (so a late frame
// of the same pattern is late still with a bit flipped in it), and going on
// past late bytes that did not come costs a gap more than that, so that a
// late byte that differs is not passed over for one further on that happens
// to be the same. The frame's own bytes are then no cheaper to read as late
// ones picked here and there, which would cost a byte wrong for every few.
using Cost = std::int64_t;
constexpr Cost kWrong = Cost{1} << 40;
constexpr Cost kGap = Cost{1} << 20;
constexpr Cost kSlip = kWrong + kGap;
constexpr Cost kLateSame = -2 * kGap;
constexpr Cost kLateDiffering = kSlip;
constexpr Cost kJump = kSlip + kGap;
constexpr Cost kNever = std::numeric_limits<Cost>::max() / 4;

// How a cell was reached. Late rows: kLate took a late byte (the same, or
// not), kPassed went past one before the answer's first byte, kFromGap
// leaves a run of late bytes passed over between two taken. Frame rows:
// kDiagonal, kMissing. Either: kExtra. A cell's run of late bytes passed
// over began there (kOpened) or in the row above.
enum Move : std::uint8_t { kDiagonal, kMissing, kExtra, kLate, kPassed, kFromGap };
constexpr std::uint8_t kMoveMask = 0x7, kOpened = 0x8;

// Looked up: std::popcount is a call where the processor is not known to
// count bits itself, and it is asked for every cell of the table.
constexpr auto kBitsSet = [] {
    std::array<std::uint8_t, 256> bits{};
    for (unsigned v = 0; v < 256; ++v) bits[v] = static_cast<std::uint8_t>(std::popcount(v));
    return bits;
}();

int bits_between(std::uint8_t a, std::uint8_t b)
{
    return kBitsSet[a ^ b];
}

AnswerAlignment counted(std::vector<Aligned> steps, std::span<const std::uint8_t> sent,
                        std::span<const std::uint8_t> taken)
{
    AnswerAlignment a;
    std::size_t i = 0, j = 0;
    for (Aligned step : steps) {
        switch (step) {
        case Aligned::same: ++a.compared, ++i, ++j; break;
        case Aligned::differing:
            ++a.compared, ++a.differing;
            a.differing_bits = static_cast<std::uint16_t>(a.differing_bits + bits_between(sent[i++], taken[j++]));
            break;
        case Aligned::missing: ++a.missing, ++i; break;
        case Aligned::extra: ++a.extra, ++j; break;
        }
    }
    a.steps = std::move(steps);
    return a;
}

std::vector<Aligned> by_position(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> taken)
{
    std::vector<Aligned> steps;
    const std::size_t both = std::min(sent.size(), taken.size());
    for (std::size_t k = 0; k < both; ++k) steps.push_back(sent[k] == taken[k] ? Aligned::same : Aligned::differing);
    steps.insert(steps.end(), sent.size() - both, Aligned::missing);
    steps.insert(steps.end(), taken.size() - both, Aligned::extra);
    return steps;
}

struct Best {
    std::vector<Aligned> steps;
    int slips = 0;             // bytes extra that cost
    std::size_t late_used = 0; // how far into the late bytes the answer took
};

// The best alignment, by edit distance row by row over the late bytes and
// then the frame: row[j] is the cost of the best alignment of the rows so
// far with the answer's first j bytes, gap[j] that of one that ends in a
// run of late bytes passed over. The frame's rows begin from the
// best of all the late side's rows (the late bytes not taken are past), and
// each cell's move is kept to trace the path back.
Best best_alignment(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> taken,
                    std::span<const std::uint8_t> late)
{
    const std::size_t L = late.size() + 1, n = sent.size(), m = taken.size(), width = m + 1;
    std::vector<std::uint8_t> moves((L + n) * width, kDiagonal);
    std::vector<Cost> row(width), above(width), gap(width, kNever), gap_above(width);
    for (std::size_t j = 1; j <= m; ++j) {
        row[j] = row[j - 1] + kSlip;
        moves[j] = kExtra;
    }
    std::vector<Cost> frame_start = row;                // the best of the late side's rows, by column
    std::vector<std::size_t> frame_start_row(width, 0); // which row that was (the first of equals)
    // Plain pointers in the loops: a store to a move (a byte) may alias
    // anything, and would have every vector's storage looked up again.
    const std::uint8_t* answer = taken.data();
    for (std::size_t t = 1; t < L; ++t) {
        std::swap(row, above);
        std::swap(gap, gap_above);
        const std::uint8_t byte = late[t - 1];
        std::uint8_t* cell = &moves[t * width];
        Cost* here = row.data();
        const Cost* up = above.data();
        Cost* gap_here = gap.data();
        const Cost* gap_up = gap_above.data();
        here[0] = up[0] + kGap;
        cell[0] = kPassed;
        gap_here[0] = kNever;
        for (std::size_t j = 1; j <= m; ++j) {
            const Cost opened = up[j] + kJump;
            const bool opens = opened <= gap_up[j];
            Cost best = (opens ? opened : gap_up[j]) + kGap;
            gap_here[j] = best;
            std::uint8_t move = kFromGap;
            const Cost took = up[j - 1] + (byte == answer[j - 1] ? kLateSame : kLateDiffering);
            if (took <= best) best = took, move = kLate;
            if (Cost extra = here[j - 1] + kSlip; extra < best) best = extra, move = kExtra;
            here[j] = best;
            cell[j] = static_cast<std::uint8_t>(move | (opens ? kOpened : 0));
        }
        Cost* start = frame_start.data();
        std::size_t* start_row = frame_start_row.data();
        for (std::size_t j = 0; j <= m; ++j)
            if (here[j] < start[j]) start[j] = here[j], start_row[j] = t;
    }
    row = frame_start;
    for (std::size_t i = 0; i < n; ++i) {
        std::swap(row, above);
        std::uint8_t* cell = &moves[(L + i) * width];
        Cost* here = row.data();
        const Cost* up = above.data();
        const std::uint8_t byte = sent[i];
        for (std::size_t j = 0; j <= m; ++j) {
            // The frame's tail costs nothing once the whole answer is lined up.
            Cost best = up[j] + (j == m ? kGap : kSlip);
            Move move = kMissing;
            if (j > 0) {
                const int bits = bits_between(byte, answer[j - 1]);
                if (Cost diagonal = up[j - 1] + (bits ? kWrong + bits : 0); diagonal <= best)
                    best = diagonal, move = kDiagonal;
                if (Cost extra = here[j - 1] + kSlip; extra < best) best = extra, move = kExtra;
            }
            here[j] = best;
            cell[j] = move;
        }
    }
    Best result;
    // t counts the table's rows: 0 before any, 1 to L - 1 the late side's,
    // then the frame's; a frame row's row above is the late side's best.
    std::size_t t = L + n - 1, j = m;
    bool in_gap = false;
    auto up_from_frame = [&](std::size_t from) { return from == L ? frame_start_row[j] : from - 1; };
    if (n == 0) t = frame_start_row[m];
    while (t > 0 || j > 0) {
        const std::uint8_t cell = moves[t * width + j];
        if (t >= L) {
            const std::size_t i = t - L;
            switch (cell & kMoveMask) {
            case kDiagonal:
                --j;
                result.steps.push_back(sent[i] == taken[j] ? Aligned::same : Aligned::differing);
                t = up_from_frame(t);
                break;
            case kMissing:
                result.steps.push_back(Aligned::missing);
                t = up_from_frame(t);
                break;
            default:
                --j;
                result.steps.push_back(Aligned::extra);
                ++result.slips;
                break;
            }
            continue;
        }
        if (in_gap) {
            in_gap = !(cell & kOpened);
            --t;
            continue;
        }
        switch (cell & kMoveMask) {
        case kLate: {
            const std::size_t x = t - 1;
            --t, --j;
            result.late_used = std::max(result.late_used, x + 1);
            result.steps.push_back(Aligned::extra);
            if (late[x] != taken[j]) ++result.slips;
            break;
        }
        case kPassed: --t; break;
        case kFromGap: in_gap = true; break;
        default:
            --j;
            result.steps.push_back(Aligned::extra);
            ++result.slips;
            break;
        }
    }
    std::reverse(result.steps.begin(), result.steps.end());
    return result;
}

} // namespace

AnswerAlignment align_answer(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> taken,
                             std::span<const std::uint8_t> late)
{
    std::vector<Aligned> positional = by_position(sent, taken);
    // An answer of the frame's length with at most one byte differing: no
    // shift does better, as it would cost a byte extra.
    if (sent.size() == taken.size() && std::count(positional.begin(), positional.end(), Aligned::differing) <= 1)
        return counted(std::move(positional), sent, taken);
    Best best = best_alignment(sent, taken, late);
    if (best.slips > kMostSlips) {
        AnswerAlignment a = counted(std::move(positional), sent, taken);
        a.wrong_answer = true;
        return a;
    }
    AnswerAlignment a = counted(std::move(best.steps), sent, taken);
    a.late_used = best.late_used;
    return a;
}

} // namespace scopetest
