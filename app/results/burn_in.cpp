#include "app/results/burn_in.h"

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

BurnIn::BurnIn(const Options& options, const pc::Clock& clock, pc::Ending& ending)
    : m_repeat(options.repeat), m_for(options.for_seconds * pc::kSecond), m_stop_on_fail(options.stop_on_fail),
      m_clock(clock), m_ending(ending), m_started(clock.now()), m_checkpointed(m_started)
{}

void BurnIn::test_done(const scopetest::FrameRecord& record)
{
    BurnInCounts& c = m_counts;
    app::AnswerAlignment aligned = m_aligned.next(record);
    c.bytes_sent += record.sent;
    c.bytes_received += record.received;
    c.bytes_compared += aligned.compared;
    c.bytes_missing += aligned.missing;
    c.bytes_differing += aligned.differing;
    c.bits_differing += aligned.differing_bits;
    c.bytes_extra += aligned.extra + record.stale;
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
    if (m_checkpoint && m_clock.now() - m_checkpointed >= kCheckpointEvery) {
        m_checkpointed = m_clock.now();
        m_checkpoint();
    }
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
