#include "app/run/line_trouble.h"

#include "app/settings/exit_status.h"

namespace app {

void LineTrouble::test_done(const scopetest::FrameRecord& record)
{
    ++m_tests_done;
    m_sent_before = sent();
    m_received_before = received();
    m_records.test_done(record);
}

void LineTrouble::note(const pc::line::LineNotice& notice)
{
    using Kind = pc::line::LineNotice::Kind;
    // Errors the device counted show in the tests' own results.
    if (m_error || notice.kind == Kind::Back || notice.kind == Kind::Away || notice.kind == Kind::Errors) return;
    std::string during = "during test " + std::to_string(m_tests_done % 3 + 1);
    if (m_tests_done >= 3) during += " of loopback " + std::to_string(m_tests_done / 3 + 1);
    if (notice.kind == Kind::Lost) {
        m_error = "line lost " + during + ", after " + std::to_string(sent() - m_sent_before) + " bytes sent and " +
                  std::to_string(received() - m_received_before) + " received";
    } else {
        m_error = "setting refused " + during + ": " + notice.text;
    }
    m_ending.post(kUntested, *m_error);
}

} // namespace app
