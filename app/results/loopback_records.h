#pragma once
// What one loopback run found: the records of its three tests, as the
// tests hand them over, each answer lined up with its frame.
#include <vector>

#include "app/results/aligned_frames.h"
#include "selftest/report_hook.h"

namespace app {

class LoopbackRecords final : public scopetest::LoopbackObserver {
public:
    void test_done(const scopetest::FrameRecord& record) override;
    const std::vector<scopetest::FrameRecord>& records() const { return m_records; }
    // The answer of each record lined up with its frame.
    const std::vector<app::AnswerAlignment>& alignments() const { return m_alignments; }
    // Whether a test failed.
    bool failed() const;

private:
    std::vector<scopetest::FrameRecord> m_records;
    std::vector<app::AnswerAlignment> m_alignments;
    AlignedFrames m_aligned;
};

} // namespace app
