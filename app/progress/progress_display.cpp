#include "app/progress/progress_display.h"

namespace app {

ProgressDisplay::ProgressDisplay(Mode mode, const pc::Clock& clock, const BurnInLimits& limits, std::vector<Line> lines,
                                 ProgressOutput& output)
    : m_mode(mode), m_clock(clock), m_limits(limits), m_lines(std::move(lines)), m_failure_told(m_lines.size(), false),
      m_output(output), m_started(clock.now()), m_next(m_started + every(mode)), m_looked(m_started)
{}

pc::Nanoseconds ProgressDisplay::every(Mode mode)
{
    switch (mode) {
    case Mode::status_line: return kRedrawEvery;
    case Mode::a_line_a_minute: return kLineAskedEvery;
    case Mode::a_line_every_ten_minutes: break;
    }
    return kLineEvery;
}

void ProgressDisplay::tell_failures()
{
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_failure_told[i]) continue;
        const LineProgress::Failure* failure = m_lines[i].progress->first_failure();
        if (!failure) continue;
        m_failure_told[i] = true;
        m_output.notice("scopetest: " + first_failure_notice(m_lines[i].name, *failure));
    }
}

void ProgressDisplay::tick()
{
    tell_failures();
    const pc::Nanoseconds now = m_clock.now();
    m_looked = now;
    if (now < m_next) return;
    std::vector<LineStatus> lines;
    for (const Line& line : m_lines) lines.push_back({line.name, line.progress->counts()});
    std::string text = status_text(now - m_started, m_limits, lines, m_output.width());
    m_output.status(m_mode == Mode::status_line ? text : "scopetest: " + text);
    // On the beat from the start, however late this tick was: the time shown steps a second at a time.
    m_next += ((now - m_next) / every(m_mode) + 1) * every(m_mode);
}

} // namespace app
