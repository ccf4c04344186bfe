#include "app/results/aligned_frames.h"

#include <algorithm>
#include <span>

namespace app {

scopetest::AnswerAlignment AlignedFrames::next(const scopetest::FrameRecord& record)
{
    static constexpr std::size_t kMostPending = 4096; // what a far end that stalls may hold
    scopetest::AnswerAlignment a = scopetest::align_answer(std::span(record.frame).first(record.sent),
                                                           std::span(record.answer).first(record.received), m_pending);
    // Bytes come in the order they were sent: a late byte before the last
    // one taken is not to come any more. Those after it are kept even when
    // a byte of this frame came, as that byte may have been a late one that
    // happened to be the same.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(a.late_used));
    const auto tail =
        static_cast<std::size_t>(std::find_if(a.steps.rbegin(), a.steps.rend(),
                                              [](scopetest::Aligned s) { return s != scopetest::Aligned::missing; }) -
                                 a.steps.rbegin());
    m_pending.insert(m_pending.end(), record.frame.begin() + (record.sent - tail), record.frame.begin() + record.sent);
    if (m_pending.size() > kMostPending)
        m_pending.erase(m_pending.begin(), m_pending.end() - static_cast<std::ptrdiff_t>(kMostPending));
    return a;
}

std::string alignment_text(const scopetest::AnswerAlignment& alignment)
{
    std::string text;
    for (scopetest::Aligned step : alignment.steps) {
        switch (step) {
        case scopetest::Aligned::same: text += '='; break;
        case scopetest::Aligned::differing: text += 'x'; break;
        case scopetest::Aligned::missing: text += '-'; break;
        case scopetest::Aligned::extra: text += '+'; break;
        }
    }
    return text;
}

} // namespace app
