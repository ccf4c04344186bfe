#pragma once
// What one loopback run found: the records of its three tests, as the
// tests hand them over.
#include <vector>

#include "selftest/report_hook.h"

namespace app {

class LoopbackRecords final : public scopetest::LoopbackObserver {
public:
    void test_done(const scopetest::FrameRecord& record) override { m_records.push_back(record); }
    const std::vector<scopetest::FrameRecord>& records() const { return m_records; }
    // Whether a test failed.
    bool failed() const;

private:
    std::vector<scopetest::FrameRecord> m_records;
};

} // namespace app
