#include "app/run/line_trouble.h"

#include "app/settings/exit_status.h"

namespace app {

std::string LineTrouble::during() const
{
    constexpr std::uint64_t kTests = scopetest::LOOPBACK_TESTS;
    std::string text = "during test " + std::to_string(m_tests_done % kTests + 1);
    if (m_tests_done >= kTests) text += " of loopback " + std::to_string(m_tests_done / kTests + 1);
    return text;
}

void LineTrouble::end_run(std::string error)
{
    m_error = std::move(error);
    m_ending.post(kUntested, *m_error);
}

bool LineTrouble::test_done(const scopetest::FrameRecord& record)
{
    if (record.result == 1 && m_link && !m_error) {
        std::string absent = m_link->line().absent_far_end();
        if (!absent.empty()) {
            end_run("no far end " + during() + ": " + absent);
            return false;
        }
    }
    ++m_tests_done;
    m_sent_before = sent();
    m_received_before = received();
    return true;
}

void LineTrouble::note(const pc::line::LineNotice& notice)
{
    using Kind = pc::line::LineNotice::Kind;
    // Errors the device counted show in the tests' own results.
    if (m_error || notice.kind == Kind::Back || notice.kind == Kind::Away || notice.kind == Kind::Errors) return;
    if (notice.kind == Kind::Lost) {
        end_run("line lost " + during() + ", after " + std::to_string(sent() - m_sent_before) + " bytes sent and " +
                std::to_string(received() - m_received_before) + " received");
    } else {
        end_run("setting refused " + during() + ": " + notice.text);
    }
}

pc::line::LineNotice LineTrouble::as_told(const pc::line::LineNotice& notice) const
{
    if (notice.kind != pc::line::LineNotice::Kind::Lost) return notice;
    // What happened ("/dev/ttyUSB0 is gone"), before what the line would do about it.
    const std::string happened = notice.text.substr(0, notice.text.find(';'));
    return {notice.kind, happened + (m_burn_in ? "; the burn-in ends here, its counts so far kept (the line: ERROR)"
                                               : "; the loopback ends here, its tests so far kept (the line: ERROR)")};
}

} // namespace app
