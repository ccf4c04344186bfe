#include "pc/line/returning_line.h"

namespace pc::line {

namespace {

void add_errors(std::optional<LineErrors>& total, const std::optional<LineErrors>& more)
{
    if (!more) return;
    if (!total) total = LineErrors{};
    *total += *more;
}

} // namespace

ReturningLine::ReturningLine(std::unique_ptr<Line> line, std::unique_ptr<WayBack> way_back, std::string name)
    : m_line(std::move(line)), m_arrival(m_line->arrival()), m_way_back(std::move(way_back)), m_name(std::move(name))
{}

void ReturningLine::take_line_notices()
{
    for (LineNotice& notice : m_line->take_notices()) {
        notice.text = m_name + ": " + notice.text;
        m_notices.push_back(std::move(notice));
    }
}

void ReturningLine::check_gone()
{
    if (!m_line || !m_line->gone()) return;
    add_errors(m_errors_before, m_line->count_errors()); // as last counted: the device is gone
    take_line_notices();
    m_line.reset();
    m_notices.push_back({LineNotice::Kind::Lost, m_name + " is gone; waiting for it to come back"});
    m_way_back->begin(m_now);
}

std::size_t ReturningLine::send(std::span<const TimedByte> bytes)
{
    if (!m_line) return bytes.size();
    if (!bytes.empty()) m_now = std::max(m_now, bytes.back().at);
    std::size_t taken = m_line->send(bytes);
    check_gone();
    return m_line ? taken : bytes.size();
}

Reading ReturningLine::receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into)
{
    m_now = std::max(m_now, now);
    if (!m_line) return {};
    Reading reading = m_line->receive(now, most, into);
    check_gone();
    return reading;
}

LineWaits ReturningLine::waits() const
{
    if (m_line) return m_line->waits();
    return {.descriptor = m_way_back->descriptor(),
            .writable = m_way_back->wants_writable(),
            .due = m_way_back->next_due()};
}

void ReturningLine::apply(const LineSettings& settings)
{
    m_settings = settings;
    if (m_line) m_line->apply(settings);
}

std::string ReturningLine::absent_far_end() const
{
    return m_line ? m_line->absent_far_end() : std::string();
}

std::vector<LineNotice> ReturningLine::take_notices()
{
    if (m_line) {
        take_line_notices();
    }
    return std::move(m_notices);
}

std::optional<LineErrors> ReturningLine::count_errors()
{
    std::optional<LineErrors> total = m_errors_before;
    if (m_line) add_errors(total, m_line->count_errors());
    return total;
}

void ReturningLine::run(Nanoseconds now)
{
    m_now = std::max(m_now, now);
    if (m_line) {
        m_line->run(now);
        check_gone();
        return;
    }
    m_line = m_way_back->look(now);
    for (std::string& news : m_way_back->take_news()) m_notices.push_back({LineNotice::Kind::Away, std::move(news)});
    if (!m_line) return;
    m_notices.push_back({LineNotice::Kind::Back, m_name + " is back"});
    if (m_settings) m_line->apply(*m_settings);
    check_gone();
}

} // namespace pc::line
