#include "pc/line/returning_line.h"

namespace pc::line {

ReturningLine::ReturningLine(std::unique_ptr<Line> line, std::unique_ptr<WayBack> way_back, std::string name)
    : m_line(std::move(line)), m_way_back(std::move(way_back)), m_name(std::move(name))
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

void ReturningLine::receive(Nanoseconds now, Nanoseconds char_time, std::size_t most, std::vector<TimedByte>& into)
{
    m_now = std::max(m_now, now);
    if (!m_line) return;
    m_line->receive(now, char_time, most, into);
    check_gone();
}

std::size_t ReturningLine::protocol_bytes_received() const
{
    return m_line ? m_line->protocol_bytes_received() : 0;
}

bool ReturningLine::wants_readable() const
{
    return !m_line || m_line->wants_readable();
}

int ReturningLine::descriptor() const
{
    return m_line ? m_line->descriptor() : m_way_back->descriptor();
}

bool ReturningLine::wants_writable() const
{
    return m_line ? m_line->wants_writable() : m_way_back->wants_writable();
}

void ReturningLine::flush()
{
    if (!m_line) return; // the next pass looks
    m_line->flush();
    check_gone();
}

void ReturningLine::set_format(const LineFormat& asked)
{
    m_format = asked;
    if (m_line) m_line->set_format(asked);
}

void ReturningLine::set_modem_lines(bool dtr, bool rts)
{
    m_modem_lines = {dtr, rts};
    if (m_line) m_line->set_modem_lines(dtr, rts);
}

std::vector<LineNotice> ReturningLine::take_notices()
{
    if (m_line) {
        take_line_notices();
    }
    return std::move(m_notices);
}

void ReturningLine::run_due(Nanoseconds now)
{
    m_now = std::max(m_now, now);
    if (m_line) {
        m_line->run_due(now);
        check_gone();
        return;
    }
    m_line = m_way_back->look(now);
    for (std::string& news : m_way_back->take_news()) m_notices.push_back({LineNotice::Kind::Away, std::move(news)});
    if (!m_line) return;
    m_notices.push_back({LineNotice::Kind::Back, m_name + " is back"});
    if (m_format) m_line->set_format(*m_format);
    if (m_modem_lines) m_line->set_modem_lines(m_modem_lines->first, m_modem_lines->second);
    check_gone();
}

Nanoseconds ReturningLine::next_due() const
{
    return m_line ? m_line->next_due() : m_way_back->next_due();
}

} // namespace pc::line
