#include "app/run/failure_reasons.h"

#include <algorithm>
#include <cstdio>

#include "app/text/wrapping.h"

namespace app {

namespace {

std::string hex(std::uint8_t byte)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// Where a reason's lines end: a terminal's 80 columns.
constexpr std::size_t kWidth = 80;

// "test 2", "tests 1 and 3", "tests 1, 2 and 3".
std::string tests_named(const std::vector<int>& tests)
{
    std::string text = tests.size() == 1 ? "test " : "tests ";
    for (std::size_t i = 0; i < tests.size(); ++i) {
        if (i > 0) text += i + 1 == tests.size() ? " and " : ", ";
        text += std::to_string(tests[i]);
    }
    return text;
}

} // namespace

std::string what_came_back(const scopetest::FrameRecord& record)
{
    if (record.received == 0) return "nothing came back";
    std::string text;
    if (record.first_difference >= 0 && record.first_difference < record.received) {
        const auto at = static_cast<std::size_t>(record.first_difference);
        text = "first difference at byte " + std::to_string(at) + ": sent " + hex(record.frame[at]) + ", came back " +
               hex(record.answer[at]);
        std::size_t differing = 0;
        for (std::size_t i = at; i < record.received; ++i) differing += record.frame[i] != record.answer[i];
        if (differing > 1) text += " (" + std::to_string(differing) + " bytes differ)";
    }
    if (record.received < record.sent) {
        if (!text.empty()) text += ", and ";
        text += "only " + std::to_string(record.received) + " of " + std::to_string(record.sent) + " bytes came back";
    }
    return text;
}

void FailureReasons::note(const pc::line::LineNotice& notice)
{
    using Kind = pc::line::LineNotice::Kind;
    if (notice.kind == Kind::Lost) m_gone = true;
    if (notice.kind == Kind::Back) {
        m_gone = false;
        m_back_at = m_clock.now();
    }
}

std::string FailureReasons::cause(pc::Nanoseconds test_started) const
{
    // Gone at any time during the test: still gone, or back since it began.
    if (m_gone || m_back_at >= test_started) return "the line was gone during the test";
    return m_link ? m_link->line().absent_far_end() : std::string();
}

void FailureReasons::test_done(const scopetest::FrameRecord& record)
{
    if (record.result == 1) {
        std::string reason = what_came_back(record);
        std::string why = cause(m_clock.now() - record.wall_time_ns);
        if (!why.empty()) reason += ": " + why;
        auto same = std::ranges::find(m_failed, reason, &std::pair<std::string, std::vector<int>>::first);
        if (same == m_failed.end()) m_failed.push_back({reason, {record.test}});
        else same->second.push_back(record.test);
    }
}

void FailureReasons::loopback_shown()
{
    if (!m_failed.empty()) {
        std::string text = m_numbered ? "loopback " + std::to_string(m_loopback) + " failed" : "the loopback failed";
        for (const auto& [reason, tests] : m_failed)
            text += "\n" + wrapped(tests_named(tests) + ": " + reason, kWidth, "  ", "    ");
        m_tell(text);
        m_failed.clear();
    }
    ++m_loopback;
}

} // namespace app
