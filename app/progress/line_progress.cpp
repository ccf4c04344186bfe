#include "app/progress/line_progress.h"

namespace app {

void LineProgress::frame_done(const scopetest::FrameRecord& record, std::string_view cause)
{
    const std::uint64_t loopbacks = m_loopbacks.load(std::memory_order_relaxed);
    if (record.result == 1) {
        if (!m_failed.load(std::memory_order_relaxed)) {
            m_first_failure = {loopbacks + 1, std::chrono::system_clock::now(), failure_text(record)};
            if (!cause.empty()) m_first_failure.what += ": " + std::string(cause);
            m_failed.store(true, std::memory_order_release);
        }
        m_frames_failed.fetch_add(1, std::memory_order_relaxed);
    }
    if (record.test == scopetest::LOOPBACK_TESTS) m_loopbacks.store(loopbacks + 1, std::memory_order_relaxed);
}

LineProgress::Counts LineProgress::counts() const
{
    return {m_loopbacks.load(std::memory_order_relaxed), m_frames_failed.load(std::memory_order_relaxed),
            m_state.load(std::memory_order_acquire)};
}

const LineProgress::Failure* LineProgress::first_failure() const
{
    return m_failed.load(std::memory_order_acquire) ? &m_first_failure : nullptr;
}

std::string failure_text(const scopetest::FrameRecord& record)
{
    std::string text = "test " + std::to_string(record.test) + " (" + record.pattern + "): ";
    if (record.received < record.sent) {
        text += std::to_string(record.received) + " of " + std::to_string(record.sent) + " bytes came back";
        if (record.silence_ended) text += ", silence limit reached";
    } else if (record.first_difference >= 0) {
        text += "first difference at byte " + std::to_string(record.first_difference) + ", " +
                std::to_string(record.differences) + (record.differences == 1 ? " byte" : " bytes") + " differing";
        if (!record.crc_matched) text += ", CRC not matched";
    } else {
        text += "CRC not matched"; // every byte as sent: the CRC taken back is what failed
    }
    return text;
}

} // namespace app
