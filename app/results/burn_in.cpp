#include "app/results/burn_in.h"

#include <algorithm>

#include "app/settings/exit_status.h"

namespace app {

std::optional<double> BurnInCounts::bit_error_rate() const
{
    if (bits_compared() == 0) return std::nullopt;
    return static_cast<double>(bits_differing) / static_cast<double>(bits_compared());
}

const char* burn_in_end_name(BurnInEnd end)
{
    switch (end) {
    case BurnInEnd::repeat: return "repeat";
    case BurnInEnd::duration: return "duration";
    case BurnInEnd::failure: return "failure";
    case BurnInEnd::signal: break;
    }
    return "signal";
}

void FailureTimeline::add(pc::Nanoseconds at)
{
    auto index = static_cast<std::size_t>(at / bucket);
    while (index >= kBuckets) {
        for (std::size_t k = 0; k < failed.size(); ++k) failed[k / 2] = (k % 2 ? failed[k / 2] : 0) + failed[k];
        failed.resize((failed.size() + 1) / 2);
        bucket *= 2;
        index = static_cast<std::size_t>(at / bucket);
    }
    if (failed.size() <= index) failed.resize(index + 1, 0);
    ++failed[index];
}

namespace {

// What a test's bytes add to the counts, but for its verdict; `missing`:
// its bytes missing as counted.
void add_bytes(BurnInCounts& c, const scopetest::FrameRecord& record, const app::AnswerAlignment& aligned,
               std::uint64_t missing)
{
    c.bytes_sent += record.sent;
    c.bytes_received += record.received;
    c.bytes_compared += aligned.compared;
    c.bytes_missing += missing;
    c.bytes_differing += aligned.differing;
    c.bits_differing += aligned.differing_bits;
    c.bytes_extra += aligned.extra + record.stale;
}

// A test under way as far as it came, lined up after the tests before: its
// frame's tail that no byte taken back lines up with has not come yet.
void add_under_way(BurnInCounts& c, AlignedFrames& aligned, const scopetest::FrameRecord& record)
{
    const app::AnswerAlignment a = aligned.next(record);
    const auto not_come = std::find_if(a.steps.rbegin(), a.steps.rend(),
                                       [](app::Aligned step) { return step != app::Aligned::missing; }) -
                          a.steps.rbegin();
    add_bytes(c, record, a, a.missing - static_cast<std::uint64_t>(not_come));
}

} // namespace

BurnIn::BurnIn(const Options& options, const pc::Clock& clock, pc::Ending& ending)
    : m_repeat(options.repeat), m_for(options.for_seconds * pc::kSecond), m_stop_on_fail(options.stop_on_fail),
      m_clock(clock), m_ending(ending), m_started(clock.now()), m_checkpointed(m_started)
{}

void BurnIn::test_under_way(const scopetest::TestUnderWay& test)
{
    const pc::Nanoseconds now = m_clock.now();
    if (!m_under_way) {
        m_under_way.emplace();
        m_under_way->test = test.test;
        m_under_way->pattern = test.pattern;
        m_under_way->stale = test.stale;
        std::copy(test.frame, test.frame + scopetest::FRAME_SIZE, m_under_way->frame.begin());
        m_line_busy = now;
    }
    scopetest::FrameRecord& r = *m_under_way;
    if (test.sent != r.sent || test.received != r.received) m_line_busy = now;
    std::copy(test.answer + r.received, test.answer + test.received, r.answer.begin() + r.received);
    r.sent = test.sent;
    r.received = test.received;
    if (m_for > 0 && now - m_started >= m_for) {
        // Its time is up, however far the test has come.
        m_end = BurnInEnd::duration;
        end_test_under_way();
        throw pc::RunEnded();
    }
    if (now - m_line_busy >= kQuietForCheckpoint) checkpoint_if_due();
}

void BurnIn::end_test_under_way()
{
    if (!m_under_way) return;
    add_under_way(m_counts, m_aligned, *m_under_way);
    if (m_under_way->sent > 0) ++m_counts.frames_cut_short; // one that never began is no frame
    m_under_way.reset();
}

BurnInCounts BurnIn::counts_so_far() const
{
    if (!m_under_way) return m_counts;
    BurnInCounts c = m_counts;
    AlignedFrames aligned = m_aligned; // the tests after it line up as they come, not as this one stands
    add_under_way(c, aligned, *m_under_way);
    return c;
}

void BurnIn::checkpoint_if_due()
{
    if (!m_checkpoint || m_clock.now() - m_checkpointed < kCheckpointEvery) return;
    m_checkpointed = m_clock.now();
    m_checkpoint();
}

void BurnIn::test_done(const scopetest::FrameRecord& record)
{
    m_under_way.reset();
    BurnInCounts& c = m_counts;
    app::AnswerAlignment aligned = m_aligned.next(record);
    add_bytes(c, record, aligned, aligned.missing);
    if (record.silence_ended) ++c.frames_cut_short;
    if (record.result == 1) {
        ++c.frames_failed;
        c.failures_over_time.add(elapsed());
        c.last_failure = std::chrono::system_clock::now();
        if (!c.first_failed) c.first_failed = FailedFrame{c.loopbacks + 1, record, std::move(aligned), *c.last_failure};
    } else {
        ++c.frames_passed;
    }
    if (record.test == scopetest::LOOPBACK_TESTS) ++c.loopbacks;
    checkpoint_if_due();
    if (record.result == 1 && m_stop_on_fail) {
        // Ended here, before a byte of the next frame goes out: the ending
        // unwinds the program as a signal's would at its next wait.
        m_end = BurnInEnd::failure;
        m_ending.post(kFailed, "a frame failed");
        m_ending.check();
    }
}

bool BurnIn::another_loopback()
{
    if (m_repeat > 0 && m_counts.loopbacks >= m_repeat) m_end = BurnInEnd::repeat;
    else if (m_for > 0 && elapsed() >= m_for) m_end = BurnInEnd::duration;
    return !m_end;
}

} // namespace app
