#include "selftest/answer_alignment.h"

#include <algorithm>
#include <array>
#include <bit>

namespace scopetest {

namespace {

// The cost of an alignment, compared as a whole: bytes wrong (differing, or
// missing or extra where that costs) less the late bytes known, then bytes
// missing or extra, then bits differing. The last two parts have 16 bits
// each, more than the bytes of several frames can fill.
using Cost = std::int64_t;
constexpr Cost kWrong = Cost{1} << 32;
constexpr Cost kGap = Cost{1} << 16;
constexpr Cost kSlip = kWrong + kGap;

// How a cell was reached. A late byte is a byte of the frame before taken
// back; one skipped is a late byte that did not come (the flush dropped it).
enum Move : std::uint8_t { kDiagonal, kMissing, kExtra, kLate, kSkipped };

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
// far with the answer's first j bytes, and each cell's move is kept to
// trace the path back.
Best best_alignment(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> taken,
                    std::span<const std::uint8_t> late)
{
    const std::size_t L = late.size(), n = L + sent.size(), m = taken.size();
    auto byte_of = [&](std::size_t i) { return i < L ? late[i] : sent[i - L]; };
    std::vector<Move> moves((n + 1) * (m + 1), kDiagonal);
    std::vector<Cost> row(m + 1), above(m + 1);
    for (std::size_t j = 1; j <= m; ++j) {
        row[j] = row[j - 1] + kSlip;
        moves[j] = kExtra;
    }
    for (std::size_t i = 1; i <= n; ++i) {
        std::swap(row, above);
        const bool in_late = i <= L;
        for (std::size_t j = 0; j <= m; ++j) {
            // A late byte not taken back costs nothing, and nor does the
            // frame's tail once the whole answer is lined up.
            Cost best = above[j] + (in_late ? 0 : j == m ? kGap : kSlip);
            Move move = in_late ? kSkipped : kMissing;
            if (j > 0) {
                const int bits = bits_between(byte_of(i - 1), taken[j - 1]);
                // A late byte known for what it is makes up for a byte wrong
                // elsewhere: a far end that stalled sends much of the frames
                // before, and none of it is to be read as this frame's.
                const Cost same = in_late ? -kWrong + kGap : 0;
                Cost diagonal = above[j - 1] + (!bits ? same : in_late ? kSlip : kWrong + bits);
                if (diagonal <= best) best = diagonal, move = in_late ? kLate : kDiagonal;
                if (Cost extra = row[j - 1] + kSlip; extra < best) best = extra, move = kExtra;
            }
            row[j] = best;
            moves[i * (m + 1) + j] = move;
        }
    }
    Best result;
    for (std::size_t i = n, j = m; i > 0 || j > 0;) {
        switch (moves[i * (m + 1) + j]) {
        case kDiagonal:
            --i, --j;
            result.steps.push_back(sent[i - L] == taken[j] ? Aligned::same : Aligned::differing);
            break;
        case kLate:
            --i, --j;
            result.late_used = std::max(result.late_used, i + 1);
            result.steps.push_back(Aligned::extra);
            if (late[i] != taken[j]) ++result.slips;
            break;
        case kSkipped: --i; break;
        case kMissing:
            --i;
            result.steps.push_back(Aligned::missing);
            break;
        case kExtra:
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
    if (best.slips > kMostSlips) return counted(std::move(positional), sent, taken);
    AnswerAlignment a = counted(std::move(best.steps), sent, taken);
    a.late_used = best.late_used;
    return a;
}

} // namespace scopetest
