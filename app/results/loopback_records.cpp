#include "app/results/loopback_records.h"

#include <algorithm>

namespace app {

bool LoopbackRecords::failed() const
{
    return std::any_of(m_records.begin(), m_records.end(),
                       [](const scopetest::FrameRecord& r) { return r.result == 1; });
}

} // namespace app
