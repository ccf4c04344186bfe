#include "app/results/aligned_frames.h"

#include <algorithm>
#include <span>

namespace app {

namespace {

// What the answer says of the frame's own bytes.
enum class OwnBytes {
    none,     // none came as sent (or the answer is wrong): the frame's tail not taken may come late
    came,     // some came, so every late byte has come or is lost
    may_late, // those read as the frame's are the same as late bytes still to come (a late
              // frame of the same pattern), and may be those: the whole frame may come late
};

OwnBytes own_bytes(const app::AnswerAlignment& a, std::span<const std::uint8_t> taken,
                   const std::vector<std::uint8_t>& late)
{
    if (a.wrong_answer || a.compared == a.differing) return OwnBytes::none;
    std::size_t before = 0; // bytes of the answer before the frame's own
    for (app::Aligned step : a.steps) {
        if (step == app::Aligned::same || step == app::Aligned::differing) break;
        if (step == app::Aligned::extra) ++before;
    }
    const auto own = taken.subspan(before);
    return std::search(late.begin(), late.end(), own.begin(), own.end()) == late.end() ? OwnBytes::came
                                                                                       : OwnBytes::may_late;
}

} // namespace

app::AnswerAlignment AlignedFrames::next(const scopetest::FrameRecord& record)
{
    const auto frame = std::span(record.frame).first(record.sent);
    const auto taken = std::span(record.answer).first(record.received);
    app::AnswerAlignment a = app::align_answer(frame, taken, m_pending);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(a.late_used));
    const OwnBytes own = own_bytes(a, taken, m_pending);
    if (own == OwnBytes::came) m_pending.clear();
    // Kept to come late: the frame's tail that no byte taken lines up with,
    // or all of it. Bytes kept that do not come cost nothing but looking.
    const auto tail =
        own == OwnBytes::may_late
            ? frame.size()
            : static_cast<std::size_t>(std::find_if(a.steps.rbegin(), a.steps.rend(),
                                                    [](app::Aligned s) { return s != app::Aligned::missing; }) -
                                       a.steps.rbegin());
    m_pending.insert(m_pending.end(), frame.end() - static_cast<std::ptrdiff_t>(tail), frame.end());
    if (m_pending.size() > kKeptOldest + kKeptNewest)
        m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(kKeptOldest),
                        m_pending.end() - static_cast<std::ptrdiff_t>(kKeptNewest));
    return a;
}

std::string alignment_text(const app::AnswerAlignment& alignment)
{
    std::string text;
    for (app::Aligned step : alignment.steps) {
        switch (step) {
        case app::Aligned::same: text += '='; break;
        case app::Aligned::differing: text += 'x'; break;
        case app::Aligned::missing: text += '-'; break;
        case app::Aligned::extra: text += '+'; break;
        }
    }
    return text;
}

} // namespace app
