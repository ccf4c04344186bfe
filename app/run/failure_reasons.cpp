#include "app/run/failure_reasons.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "app/results/answer_alignment.h"
#include "app/text/wrapping.h"
#include "serial/baud_rate.h"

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

std::string garbled_answer(const scopetest::FrameRecord& record, unsigned speed_bps)
{
    constexpr std::size_t kFewest = 16; // fewer bytes say nothing of a line
    // Lined up first: after a byte lost on the way most bytes differ by
    // position, and the line's speed is not in question.
    const AnswerAlignment aligned =
        align_answer(std::span(record.frame).first(record.sent), std::span(record.answer).first(record.received));
    if (aligned.compared < kFewest || 2 * aligned.differing <= aligned.compared) return "";
    const std::string speed = std::to_string(speed_bps) + " bps";
    const std::string other = speed_bps ? "another speed than " + speed : "another speed";
    if (record.received >= record.sent)
        return "most bytes differ: is the line inverted, or the far end at " + other + "?";
    // A count short by the ratio of the line's speed to another says which.
    const double ratio = static_cast<double>(record.received) / record.sent;
    for (std::uint16_t divisor : scopetest::divisors) {
        const unsigned other_bps = pc::speed_bps(divisor);
        const double speeds = static_cast<double>(other_bps) / speed_bps;
        if (other_bps < speed_bps && std::abs(ratio - speeds) <= 0.02 * speeds)
            return "most bytes differ: is the far end at " + std::to_string(other_bps) + " bps?";
    }
    return "most bytes differ: is the far end at " + other + "?";
}

void FailureReasons::note(const pc::line::LineNotice& notice)
{
    using Kind = pc::line::LineNotice::Kind;
    if (notice.kind == Kind::Errors) m_device_counts = true;
    if (notice.kind == Kind::Lost) m_gone = true;
    if (notice.kind == Kind::Back) {
        m_gone = false;
        m_back_at = m_clock.now();
    }
}

std::string FailureReasons::cause(const scopetest::FrameRecord& record) const
{
    // Gone at any time during the test: still gone, or back since it began.
    if (m_gone || m_back_at >= m_clock.now() - record.wall_time_ns) return "the line was gone during the test";
    std::string absent = m_link ? m_link->line().absent_far_end() : std::string();
    if (!absent.empty() || m_device_counts) return absent;
    return garbled_answer(record, m_uart ? m_uart->format().speed_bps : 0);
}

void FailureReasons::test_done(const scopetest::FrameRecord& record)
{
    if (record.result == 1) {
        std::string reason = what_came_back(record);
        m_last_cause = cause(record);
        if (!m_last_cause.empty()) reason += ": " + m_last_cause;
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
