#include "app/results/loopback_records.h"

#include <algorithm>

namespace app {

void LoopbackRecords::test_done(const scopetest::FrameRecord& record)
{
    m_records.push_back(record);
    m_alignments.push_back(m_aligned.next(record));
}

bool LoopbackRecords::failed() const
{
    return std::any_of(m_records.begin(), m_records.end(),
                       [](const scopetest::FrameRecord& r) { return r.result == 1; });
}

} // namespace app
