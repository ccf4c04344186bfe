// Lining an answer up with its frame: slips (bytes missing, bytes extra)
// counted apart from the bits that differ in the bytes that line up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/results/answer_alignment.h"

namespace {

using app::Aligned;
using Frame = std::vector<std::uint8_t>;

// The loopback's three kinds of frame, 514 bytes each: a ramp, random
// bytes, random 0x00/0xFF (the last two from a fixed generator).
Frame ramp()
{
    Frame f;
    for (int i = 0; i < 514; ++i) f.push_back(static_cast<std::uint8_t>(i <= 255 ? i : 510 - i + (i > 510) * 2));
    return f;
}

Frame random_bytes(bool extremes, std::uint32_t state = 12345)
{
    Frame f;
    for (int i = 0; i < 514; ++i) {
        state = state * 22695477 + 1;
        auto draw = static_cast<std::uint8_t>((state >> 16) % 255);
        f.push_back(extremes ? (draw & 1 ? 0xFF : 0x00) : draw);
    }
    return f;
}

// The frame before, whose tail may come late into the answer.
const Frame& frame_before()
{
    static const Frame before = [] {
        Frame f = random_bytes(false);
        std::reverse(f.begin(), f.end());
        return f;
    }();
    return before;
}

using Edit = Frame (*)(Frame);

Frame same(Frame f)
{
    return f;
}
Frame drop_at_100(Frame f)
{
    f.erase(f.begin() + 100);
    return f;
}
Frame extra_at_200(Frame f)
{
    f.insert(f.begin() + 200, static_cast<std::uint8_t>(f[200] ^ 0x5A));
    return f;
}
Frame three_dropped_one_added(Frame f)
{
    f.erase(f.begin() + 400);
    f.insert(f.begin() + 300, static_cast<std::uint8_t>(f[300] ^ 0x81));
    f.erase(f.begin() + 150);
    f.erase(f.begin() + 20);
    return f;
}
// Byte 100 lost, byte 101 has a bit flipped: the flip is the byte beside
// the slip, not the byte before it.
Frame flip_beside_a_drop(Frame f)
{
    f[101] ^= 0x10;
    f.erase(f.begin() + 100);
    return f;
}
Frame flip_first_and_last(Frame f)
{
    f.front() ^= 0x01;
    f.back() ^= 0x80;
    return f;
}
Frame two_flips_apart(Frame f)
{
    f[10] ^= 0x04;
    f[470] ^= 0x03;
    return f;
}
// The silence limit ended the answer after 300 bytes.
Frame cut_short_at_300(Frame f)
{
    f.resize(300);
    return f;
}
Frame cut_short_after_a_drop(Frame f)
{
    f.resize(300);
    f.erase(f.begin() + 50);
    return f;
}
// The last `count` bytes of the frame before came first (its answer cut
// short, the rest of its tail dropped by the flush); the answer was full.
Frame late_bytes(Frame f, std::size_t count)
{
    Frame answer(frame_before().end() - static_cast<std::ptrdiff_t>(count), frame_before().end());
    answer.insert(answer.end(), f.begin(), f.end() - static_cast<std::ptrdiff_t>(count));
    return answer;
}
Frame late_bytes_before(Frame f)
{
    return late_bytes(std::move(f), 120);
}
// More of them than of the frame: still lined up.
Frame most_of_the_answer_late(Frame f)
{
    return late_bytes(std::move(f), 400);
}
// A late byte with a bit flipped is a late byte still, and costs a slip.
Frame late_bytes_one_flipped(Frame f)
{
    Frame answer = late_bytes(std::move(f), 120);
    answer[60] ^= 0x02;
    return answer;
}
// Bytes of no frame before the answer: extra, and the tail missing.
Frame junk_before(Frame f)
{
    f.insert(f.begin(), {0x13, 0x37, 0x42});
    f.resize(514);
    return f;
}
Frame nothing(Frame)
{
    return {};
}
Frame every_bit_inverted(Frame f)
{
    for (auto& b : f) b = static_cast<std::uint8_t>(~b);
    return f;
}

// A bit flipped in every byte, or in seven of ten: lined up, a few bytes
// would match by chance a byte or two along, for slips that did not happen.
Frame a_bit_flipped_in_every_byte(Frame f)
{
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(f[i] ^ (1u << (i * 3 % 8)));
    return f;
}
Frame a_bit_flipped_in_most_bytes(Frame f)
{
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i % 10 < 7) f[i] = static_cast<std::uint8_t>(f[i] ^ (1u << (i * 5 % 8)));
    }
    return f;
}

struct AlignmentRow {
    const char* name;
    Edit edit;
    std::uint16_t differing, differing_bits, missing, extra;
    std::size_t late = 0; // how many bytes of the frame before's tail its answer did not take
};

class Alignment : public ::testing::TestWithParam<AlignmentRow> {};

TEST_P(Alignment, CountsSlipsApartFromBitErrors)
{
    const AlignmentRow& row = GetParam();
    const std::pair<const char*, Frame> frames[] = {
        {"ramp", ramp()}, {"random", random_bytes(false)}, {"0x00/0xFF", random_bytes(true)}};
    for (const auto& [pattern, sent] : frames) {
        SCOPED_TRACE(pattern);
        const Frame taken = row.edit(sent);
        const std::span<const std::uint8_t> late(frame_before().end() - static_cast<std::ptrdiff_t>(row.late),
                                                 frame_before().end());
        auto a = app::align_answer(sent, taken, late);
        EXPECT_EQ(a.differing, row.differing);
        EXPECT_EQ(a.differing_bits, row.differing_bits);
        EXPECT_EQ(a.missing, row.missing);
        EXPECT_EQ(a.extra, row.extra);
        EXPECT_EQ(a.compared + a.missing, sent.size());
        EXPECT_EQ(a.compared + a.extra, taken.size());
        EXPECT_EQ(a.steps.size(), a.compared + a.missing + a.extra);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AnswerAlignment, Alignment,
    ::testing::Values(
        AlignmentRow{"exact", same, 0, 0, 0, 0}, AlignmentRow{"a_byte_missing", drop_at_100, 0, 0, 1, 0},
        AlignmentRow{"a_byte_extra", extra_at_200, 0, 0, 0, 1},
        AlignmentRow{"several", three_dropped_one_added, 0, 0, 3, 1},
        AlignmentRow{"a_flip_beside_a_slip", flip_beside_a_drop, 1, 1, 1, 0},
        AlignmentRow{"flips_at_either_end", flip_first_and_last, 2, 2, 0, 0},
        AlignmentRow{"two_flips", two_flips_apart, 2, 3, 0, 0},
        AlignmentRow{"cut_short_by_the_silence_limit", cut_short_at_300, 0, 0, 214, 0},
        AlignmentRow{"cut_short_after_a_slip", cut_short_after_a_drop, 0, 0, 215, 0},
        AlignmentRow{"late_bytes_of_the_frame_before", late_bytes_before, 0, 0, 120, 120, 200},
        AlignmentRow{"most_of_the_answer_late", most_of_the_answer_late, 0, 0, 400, 400, 450},
        AlignmentRow{"a_late_byte_flipped", late_bytes_one_flipped, 0, 0, 120, 120, 120},
        AlignmentRow{"junk_before_the_answer", junk_before, 0, 0, 3, 3},
        AlignmentRow{"every_bit_inverted_by_position", every_bit_inverted, 514, 514 * 8, 0, 0},
        AlignmentRow{"a_bit_flipped_in_every_byte_by_position", a_bit_flipped_in_every_byte, 514, 514, 0, 0},
        AlignmentRow{"a_bit_flipped_in_most_bytes_by_position", a_bit_flipped_in_most_bytes, 361, 361, 0, 0},
        AlignmentRow{"nothing_came", nothing, 0, 0, 514, 0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(AnswerAlignment, MarksEachByteWhereItStands)
{
    const Frame sent = random_bytes(false);
    auto a = app::align_answer(sent, flip_beside_a_drop(sent));
    ASSERT_EQ(a.steps.size(), 514u);
    EXPECT_EQ(a.steps[99], Aligned::same);
    EXPECT_EQ(a.steps[100], Aligned::missing);
    EXPECT_EQ(a.steps[101], Aligned::differing);
    EXPECT_EQ(a.steps[102], Aligned::same);

    auto late = app::align_answer(sent, late_bytes_before(sent), std::span(frame_before()).last(120));
    EXPECT_EQ(late.steps.front(), Aligned::extra) << "the late bytes come first";
    EXPECT_EQ(late.steps[120], Aligned::same);
    EXPECT_EQ(late.steps.back(), Aligned::missing) << "the frame's tail did not fit in the answer";
}

Frame piece(const Frame& f, std::size_t begin, std::size_t end)
{
    return Frame(f.begin() + static_cast<std::ptrdiff_t>(begin), f.begin() + static_cast<std::ptrdiff_t>(end));
}

Frame joined(std::initializer_list<Frame> pieces)
{
    Frame f;
    for (const Frame& p : pieces) f.insert(f.end(), p.begin(), p.end());
    return f;
}

Frame with_flips(Frame f, std::initializer_list<std::pair<std::size_t, std::uint8_t>> flips)
{
    for (auto [at, mask] : flips) f[at] ^= mask;
    return f;
}

Frame last_byte_as(Frame f, std::uint8_t value)
{
    f.back() = value;
    return f;
}

Frame spliced(Frame f, std::size_t at, const Frame& in)
{
    std::copy(in.begin(), in.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
    return f;
}

// Answers as a far end that stalls gives them: the tails of the frames
// before come late, in the order they were sent, with runs of them lost
// when its buffer was full, and the frames are the loopback's patterns,
// so a late frame may be the same as this one.
struct LateRow {
    const char* name;
    Frame late, sent, taken;
    std::uint16_t compared, differing_bits, missing, extra;
    std::size_t late_used;
};

void PrintTo(const LateRow& row, std::ostream* os)
{
    *os << row.name;
}

class LateAnswer : public ::testing::TestWithParam<LateRow> {};

TEST_P(LateAnswer, TakesTheLateBytesWhereTheyBeginAndComparesTheFramesOwn)
{
    const LateRow& row = GetParam();
    auto a = app::align_answer(row.sent, row.taken, row.late);
    EXPECT_EQ(a.compared, row.compared);
    EXPECT_EQ(a.differing_bits, row.differing_bits);
    EXPECT_EQ(a.missing, row.missing);
    EXPECT_EQ(a.extra, row.extra);
    EXPECT_EQ(a.late_used, row.late_used) << "late bytes past what was taken are still to come";
    EXPECT_FALSE(a.wrong_answer);
    EXPECT_EQ(a.compared + a.missing, row.sent.size());
    EXPECT_EQ(a.compared + a.extra, row.taken.size());
}

const Frame kRamp = ramp(), kRandom = random_bytes(false), kExtremes = random_bytes(true);
// Those of the loopbacks before: the random frames differ from one to the next.
Frame extremes_before(std::uint32_t n)
{
    return random_bytes(true, n);
}

INSTANTIATE_TEST_SUITE_P(
    AnswerAlignment, LateAnswer,
    ::testing::Values(
        // The frame before stalled at byte 137 past the silence limit; its
        // tail came first, then this frame's head filled the answer.
        LateRow{"the_frame_befores_tail_first", piece(kRamp, 137, 514), kRandom,
                joined({piece(kRamp, 137, 514), piece(kRandom, 0, 137)}), 137, 0, 377, 377, 377},
        // Still behind: the first 42 late bytes came after the last answer
        // and were flushed, the answer is late bytes to its end, and its
        // last byte's value comes again further on.
        LateRow{"a_full_answer_of_late_bytes", joined({piece(kRandom, 428, 514), kExtremes}), kRamp,
                piece(joined({piece(kRandom, 428, 514), kExtremes}), 42, 556), 0, 0, 514, 514, 556},
        LateRow{"a_full_answer_of_late_ramp_bytes", joined({kExtremes, kRamp}), kRandom, kExtremes, 0, 0, 514, 514,
                514},
        // The answer's last late byte has a bit flipped, to the value of a
        // late byte a few further on: it is extra, and the late bytes after
        // the last one the same are still to come.
        LateRow{"a_late_byte_flipped_at_the_end", joined({kRandom, kExtremes}), kRamp,
                last_byte_as(kRandom, joined({kRandom, kExtremes})[520]), 0, 0, 514, 514, 513},
        // The far end's buffer was full for three frames: their bytes were
        // lost, and the answer goes on with those sent after.
        LateRow{
            "late_bytes_after_a_run_lost",
            joined({piece(kRandom, 386, 514), extremes_before(1), kRamp, kRandom, extremes_before(2), kRamp}),
            kExtremes,
            joined({piece(kRandom, 386, 514), piece(extremes_before(1), 0, 121), piece(extremes_before(2), 0, 265)}), 0,
            0, 514, 514, 128 + 514 * 3 + 265},
        // The piece of the answer across the run lost is found again, by
        // chance, further on: the pieces after it are still looked for
        // where they are.
        LateRow{
            "a_piece_across_a_run_lost_found_again_further_on",
            joined({piece(kRandom, 300, 514), extremes_before(1), kRamp, kRandom, extremes_before(3),
                    spliced(extremes_before(2), 300,
                            joined({piece(extremes_before(1), 170, 174), piece(extremes_before(3), 0, 12)}))}),
            kExtremes,
            joined({piece(kRandom, 300, 514), piece(extremes_before(1), 0, 174), piece(extremes_before(3), 0, 101)}), 0,
            0, 514, 489, 214 + 514 * 3 + 101},
        // The late frame is a ramp, as this one is: its bytes are late.
        LateRow{"a_late_frame_of_the_same_pattern", joined({piece(kRamp, 339, 514), kRamp, kRandom}), kRamp,
                joined({piece(kRamp, 339, 514), piece(kRamp, 0, 140)}), 0, 0, 514, 315, 315},
        // A short answer, cut short after a long flush.
        LateRow{"a_short_answer_after_a_long_flush", joined({piece(kRamp, 22, 514), kRandom}), kExtremes,
                piece(kRamp, 91, 95), 0, 0, 514, 4, 73},
        // The frame's first two bytes after the late ones.
        LateRow{"a_short_head_of_the_frames_own", piece(kRandom, 177, 514), kRamp,
                joined({piece(kRandom, 177, 514), piece(kRamp, 0, 2)}), 2, 0, 512, 337, 337},
        // After the late bytes, a few of a frame the late ones do not hold
        // (lost from them): too few to tell from the frame's with errors.
        LateRow{"a_few_bytes_not_known_after_late_ones", joined({piece(kRandom, 300, 514), extremes_before(5)}),
                kExtremes, joined({piece(kRandom, 300, 514), piece(extremes_before(15), 0, 20)}), 0, 0, 514, 234, 214},
        // Late bytes not come (lost) before this frame's own: its flips
        // are bit errors, not late bytes picked here and there.
        LateRow{"the_frames_own_bytes_after_many_late_ones",
                joined({extremes_before(1), extremes_before(2), extremes_before(3), extremes_before(4)}), kExtremes,
                with_flips(kExtremes, {{10, 0x04}, {300, 0x01}}), 514, 2, 0, 0, 0},
        LateRow{"a_late_tail_then_the_frames_own_with_a_flip", piece(extremes_before(1), 200, 514), kExtremes,
                joined({piece(extremes_before(1), 200, 514), with_flips(piece(kExtremes, 0, 200), {{50, 0x80}})}), 200,
                1, 314, 314, 314}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(AnswerAlignment, WithoutTheFrameBeforeLateBytesAreNoSlip)
{
    // Not known as the frame before's, 400 bytes in front are too many to
    // be a slip: the answer is wrong, and compared by position.
    const Frame sent = random_bytes(false);
    auto a = app::align_answer(sent, most_of_the_answer_late(sent));
    EXPECT_EQ(a.missing + a.extra, 0);
    EXPECT_GT(a.differing, 400);
}

} // namespace
