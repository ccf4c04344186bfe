// Each answer lined up with its frame in the order the tests ran, against a
// far end that sends every byte back in the order it was sent but late, as
// one that stalls does: the tails not taken back come first in the answers
// after, runs of them are lost while its buffer is full, and the frames are
// the loopback's patterns, so a late frame may be the same as this one.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/results/aligned_frames.h"
#include "selftest/report_hook.h"

namespace {

constexpr std::size_t kFrame = 514;

// The loopback's frames in turn: a ramp (the same every time), random
// bytes and random 0x00/0xFF (others in each loopback).
std::vector<std::uint8_t> frame(std::size_t n)
{
    std::vector<std::uint8_t> f;
    std::uint32_t state = static_cast<std::uint32_t>(n) * 7919 + 1;
    for (std::size_t i = 0; i < kFrame; ++i) {
        state = state * 22695477 + 1;
        const auto draw = static_cast<std::uint8_t>((state >> 16) % 255);
        switch (n % 3) {
        case 0: f.push_back(static_cast<std::uint8_t>(i <= 255 ? i : 510 - i + (i > 510) * 2)); break;
        case 1: f.push_back(draw); break;
        default: f.push_back(draw & 1 ? 0xFF : 0x00); break;
        }
    }
    return f;
}

// One frame sent, then what the far end's bytes did: `stale` came after the
// answer before and were flushed, `received` were taken into the answer;
// after `lost_at` of them, the bytes up to frame `resume_frame`'s first were
// lost (its buffer was full); the answer's byte `flip_at` had a bit flipped.
struct Exchange {
    std::uint16_t stale = 0;
    std::uint16_t received = kFrame;
    int lost_at = -1;
    std::size_t resume_frame = 0;
    int flip_at = -1;
};

class LateFarEnd {
public:
    scopetest::FrameRecord exchange(const Exchange& e)
    {
        scopetest::FrameRecord r;
        const std::vector<std::uint8_t> sent = frame(m_frames);
        r.test = static_cast<int>(m_frames % 3) + 1;
        r.sent = kFrame;
        std::copy(sent.begin(), sent.end(), r.frame.begin());
        m_stream.insert(m_stream.end(), sent.begin(), sent.end());
        ++m_frames;
        m_at += e.stale;
        for (std::uint16_t k = 0; k < e.received; ++k) {
            if (static_cast<int>(k) == e.lost_at) m_at = e.resume_frame * kFrame;
            r.answer[k] = m_stream.at(m_at++);
        }
        if (e.flip_at >= 0) r.answer[static_cast<std::size_t>(e.flip_at)] ^= 0x08;
        r.received = e.received;
        r.stale = e.stale;
        r.silence_ended = e.received < kFrame;
        return r;
    }

private:
    std::vector<std::uint8_t> m_stream; // every byte sent, in order
    std::size_t m_at = 0;               // the next byte to come
    std::size_t m_frames = 0;
};

struct Sequence {
    const char* name;
    std::vector<Exchange> exchanges;
    std::uint16_t differing_bits; // over the whole run
};

void PrintTo(const Sequence& s, std::ostream* os)
{
    *os << s.name;
}

std::vector<Exchange> repeated(std::size_t count, Exchange e)
{
    return std::vector<Exchange>(count, e);
}

std::vector<Exchange> joined(std::initializer_list<std::vector<Exchange>> parts)
{
    std::vector<Exchange> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class LateAnswers : public ::testing::TestWithParam<Sequence> {};

TEST_P(LateAnswers, ComparesOnlyTheFramesOwnBytes)
{
    const Sequence& s = GetParam();
    LateFarEnd far_end;
    app::AlignedFrames aligned;
    int bits = 0;
    for (std::size_t n = 0; n < s.exchanges.size(); ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const scopetest::FrameRecord record = far_end.exchange(s.exchanges[n]);
        const app::AnswerAlignment a = aligned.next(record);
        EXPECT_FALSE(a.wrong_answer);
        EXPECT_EQ(a.compared + a.extra, record.received);
        EXPECT_EQ(a.compared + a.missing, kFrame);
        bits += a.differing_bits;
    }
    EXPECT_EQ(bits, s.differing_bits);
}

INSTANTIATE_TEST_SUITE_P(AlignedFrames, LateAnswers,
                         ::testing::Values(
                             // The first frame stalls past the silence limit; the two after it
                             // get nothing; then each answer is the tail of a frame and the head
                             // of the next, a few bytes between them flushed.
                             Sequence{"a_stall_past_the_silence_limit",
                                      {{.received = 137},
                                       {.received = 0},
                                       {.received = 0},
                                       {},
                                       {.stale = 3},
                                       {.stale = 3},
                                       {.stale = 45},
                                       {.stale = 3},
                                       {.stale = 4},
                                       {.stale = 46, .received = 428},
                                       {},
                                       {.stale = 7},
                                       {.stale = 46, .received = 491},
                                       {},
                                       {.stale = 2}},
                                      0},
                             // A stall that fills the far end's buffer: the bytes sent meanwhile
                             // are lost, and after the oldest come those sent once it drained.
                             Sequence{"a_stall_that_fills_the_far_ends_buffer",
                                      joined({{{.received = 137}},
                                              repeated(9, {.received = 0}),
                                              {{},
                                               {.stale = 11},
                                               {.stale = 127},
                                               {.stale = 8},
                                               {.stale = 64},
                                               {.stale = 24},
                                               {.stale = 8},
                                               {.stale = 7, .lost_at = 249, .resume_frame = 11},
                                               {.stale = 48, .received = 26},
                                               {.received = 0},
                                               {.received = 0},
                                               {.received = 315},
                                               {},
                                               {.stale = 1}}}),
                                      0},
                             // Longer than the tails kept: the oldest and the newest are, and
                             // the far end's are among them.
                             Sequence{"a_stall_longer_than_the_tails_kept",
                                      joined({{{.received = 137}},
                                              repeated(40, {.received = 0}),
                                              repeated(7, {}),
                                              {{.lost_at = 400, .resume_frame = 46}, {.stale = 3}, {}}}),
                                      0},
                             // After a run lost, the answer goes on with an earlier ramp, the
                             // same bytes as this frame's own: they may be late, and are kept.
                             Sequence{"a_late_ramp_after_a_run_lost",
                                      {{.received = 100},
                                       {.received = 0},
                                       {.received = 0},
                                       {.received = 0},
                                       {.received = 0},
                                       {.received = 0},
                                       {.stale = 614, .lost_at = 314, .resume_frame = 3},
                                       {},
                                       {}},
                                      0},
                             // A ramp that never came, then the far end is back with each
                             // frame's own answer: a bit flipped in the next ramp's is an error.
                             Sequence{"a_ramp_lost_then_answers_of_their_own",
                                      {{.received = 0},
                                       {.stale = 514},
                                       {},
                                       {.received = 400, .flip_at = 100},
                                       {.stale = 114},
                                       {},
                                       {.flip_at = 7}},
                                      2}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

} // namespace
