/*
 * Passes each event on to the parts in a fixed order, skipping the trouble and the progress where
 * their pointers are null.
 */
#include "app/run/run_observers.h"

namespace app {

void RunObservers::test_done(const scopetest::FrameRecord& record)
{
    m_parts.reasons.test_done(record);
    if (m_parts.trouble && !m_parts.trouble->test_done(record)) return;
    // The cause is asked for only at result 1, once the reasons have taken this same record.
    if (m_parts.progress) m_parts.progress->frame_done(record, record.result == 1 ? m_parts.reasons.last_cause() : "");
    m_parts.kept.test_done(record);
}

void RunObservers::loopback_shown()
{
    m_parts.reasons.loopback_shown();
}

void RunObservers::note(const pc::line::LineNotice& notice)
{
    // The operator's wording is taken before the trouble notes this notice; the other two get the
    // notice unaltered.
    m_parts.operator_(m_parts.trouble ? m_parts.trouble->as_told(notice) : notice);
    m_parts.reasons.note(notice);
    if (m_parts.trouble) m_parts.trouble->note(notice);
}

void RunObservers::watch(const pc::SerialLink* link, const pc::Uart8250* uart)
{
    m_parts.reasons.watch(link, uart);
    if (m_parts.trouble) m_parts.trouble->watch(link);
}

} // namespace app
