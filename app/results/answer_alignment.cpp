#include "app/results/answer_alignment.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <utility>

namespace app {

namespace {

// The cost of an alignment, compared as a whole: bytes wrong (differing, or
// missing or extra where that costs), then bytes missing or extra (and
// late bytes passed over), then bits differing. The last two parts have 20
// bits each, more than the bytes looked at fill.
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

// The late bytes looked at: the first ones, as many as the answer could
// take and some, and those around each piece of kSeed bytes of the answer
// (every half piece, and the last) found among them, at the first place
// after the piece before's. A run of late bytes of two pieces has a piece
// without a flip in it unless two flips are close.
constexpr std::size_t kSeed = 16;
constexpr std::size_t kAround = 64;
constexpr std::size_t kFlushed = 512;
// Fewer bytes than this after late ones: see few_after_late_are_late.
constexpr std::size_t kFew = 2 * kSeed;
constexpr std::size_t kMostLate = std::size_t{1} << 18; // so that the gaps stay in their part of a cost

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

// The stretches of `late` to look at, in order, none touching another.
std::vector<std::pair<std::size_t, std::size_t>> late_to_look_at(std::span<const std::uint8_t> late,
                                                                 std::span<const std::uint8_t> taken)
{
    // A short answer has few pieces to find: its first bytes are looked for
    // past what a flush may have dropped before it, a ring's worth.
    const std::size_t front = taken.size() + kAround + (taken.size() < kFew ? kFlushed : 0);
    std::vector<std::pair<std::size_t, std::size_t>> stretches{{0, std::min(late.size(), front)}};
    if (stretches.front().second == late.size() || taken.size() < kSeed) return stretches;
    // Each piece is looked for after the last place two pieces in a row
    // were found together: a piece found alone may be found by chance (a
    // few 0x00/0xFF bytes are often found again), and must not hide the
    // pieces after it.
    std::size_t from = 0, last_piece = 0, last_at = 0;
    bool last_found = false;
    auto look_around = [&](std::size_t j) {
        const auto piece = taken.subspan(j, kSeed);
        const auto found =
            std::search(late.begin() + static_cast<std::ptrdiff_t>(from), late.end(), piece.begin(), piece.end());
        const bool here = found != late.end();
        const auto at = static_cast<std::size_t>(found - late.begin());
        if (here) {
            stretches.emplace_back(at > kAround ? at - kAround : 0, std::min(late.size(), at + kSeed + kAround));
            if (last_found && at == last_at + (j - last_piece)) from = at + 1;
        }
        last_found = here, last_piece = j, last_at = at;
    };
    for (std::size_t j = 0; j + kSeed <= taken.size(); j += kSeed / 2) look_around(j);
    if ((taken.size() - kSeed) % (kSeed / 2) != 0) look_around(taken.size() - kSeed);
    std::sort(stretches.begin(), stretches.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& s : stretches) {
        if (!merged.empty() && s.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, s.second);
        else merged.push_back(s);
    }
    return merged;
}

// A row of the table on the late bytes' side: one late byte, or (between
// two stretches looked at) a run of them not looked at, passed over.
struct LateRow {
    std::size_t index; // in `late`: the byte, or the first of the run
    std::size_t passed = 0;
};

struct Best {
    std::vector<Aligned> steps;
    int slips = 0;             // bytes extra that cost
    std::size_t late_used = 0; // how far into the late bytes the answer took
};

// The best alignment, by edit distance row by row over the late bytes
// looked at and then the frame: row[j] is the cost of the best alignment of
// the rows so far with the answer's first j bytes, gap[j] that of one that
// ends in a run of late bytes passed over. The frame's rows begin from the
// best of all the late side's rows (the late bytes not taken are past), and
// each cell's move is kept to trace the path back.
Best best_alignment(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> taken,
                    std::span<const std::uint8_t> late)
{
    std::vector<LateRow> late_rows;
    for (const auto& [begin, end] : late_to_look_at(late, taken)) {
        const std::size_t after = late_rows.empty() ? 0 : late_rows.back().index + 1;
        if (begin > after) late_rows.push_back({after, begin - after});
        for (std::size_t x = begin; x < end; ++x) late_rows.push_back({x});
    }
    const std::size_t L = late_rows.size() + 1, n = sent.size(), m = taken.size(), width = m + 1;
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
        const LateRow& r = late_rows[t - 1];
        const Cost passing = r.passed ? static_cast<Cost>(r.passed) * kGap : kGap;
        const std::uint8_t byte = r.passed ? 0 : late[r.index];
        std::uint8_t* cell = &moves[t * width];
        Cost* here = row.data();
        const Cost* up = above.data();
        Cost* gap_here = gap.data();
        const Cost* gap_up = gap_above.data();
        here[0] = up[0] + passing;
        cell[0] = kPassed;
        gap_here[0] = kNever;
        for (std::size_t j = 1; j <= m; ++j) {
            const Cost opened = up[j] + kJump;
            const bool opens = opened <= gap_up[j];
            Cost best = (opens ? opened : gap_up[j]) + passing;
            gap_here[j] = best;
            std::uint8_t move = kFromGap;
            if (!r.passed) {
                const Cost took = up[j - 1] + (byte == answer[j - 1] ? kLateSame : kLateDiffering);
                if (took <= best) best = took, move = kLate;
                if (Cost extra = here[j - 1] + kSlip; extra < best) best = extra, move = kExtra;
            }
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
            const std::size_t x = late_rows[t - 1].index;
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

// Bytes after late ones (or others extra) that are fewer than kFew and not
// just the frame's first bytes: too few to tell the frame's bytes with bit
// errors from late bytes not looked at (a run of them lost before, and the
// answer ended before a piece of them without a flip could be found). They
// are taken as late, extra, and not as slips: the frame's bytes are all
// missing.
void few_after_late_are_late(Best& best)
{
    auto& steps = best.steps;
    const auto is_own = [](Aligned s) { return s == Aligned::same || s == Aligned::differing; };
    const auto own = std::find_if(steps.begin(), steps.end(), is_own);
    if (own == steps.end() || std::count(steps.begin(), own, Aligned::extra) == 0) return;
    const auto last_taken = std::find_if(steps.rbegin(), steps.rend(), [](Aligned s) { return s != Aligned::missing; });
    const auto taken_end = last_taken.base();
    const auto taken =
        static_cast<std::size_t>(std::count_if(own, taken_end, [](Aligned s) { return s != Aligned::missing; }));
    if (taken >= kFew || std::all_of(own, taken_end, [](Aligned s) { return s == Aligned::same; })) return;
    const auto extra = std::count(own, taken_end, Aligned::extra);
    const auto sent = std::count_if(own, steps.end(), [](Aligned s) { return s != Aligned::extra; });
    best.slips -= static_cast<int>(extra);
    steps.erase(own, steps.end());
    steps.insert(steps.end(), taken, Aligned::extra);
    steps.insert(steps.end(), static_cast<std::size_t>(sent), Aligned::missing);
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
    Best best = best_alignment(sent, taken, late.first(std::min(late.size(), kMostLate)));
    few_after_late_are_late(best);
    AnswerAlignment a = counted(std::move(best.steps), sent, taken);
    // Slips that leave most bytes lined up still differing were found, not
    // seen: an answer whose bytes mostly differ (a bit flipped in most, every
    // bit inverted, a far end at another speed) lines up a few bytes more by
    // inventing slips, for a bit error rate above the line's own.
    if (best.slips > kMostSlips || 2 * a.differing > a.compared) {
        a = counted(std::move(positional), sent, taken);
        a.wrong_answer = true;
        return a;
    }
    a.late_used = best.late_used;
    return a;
}

} // namespace app
