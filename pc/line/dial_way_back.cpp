#include "pc/line/dial_way_back.h"

#include <poll.h>

#include <algorithm>

namespace pc::line {

DialWayBack::DialWayBack(std::vector<SocketAddress> addresses, Opener make_line)
    : m_addresses(std::move(addresses)), m_make_line(std::move(make_line))
{}

void DialWayBack::begin(Nanoseconds now)
{
    // A connection that ended soon after it began counts as a failed dial.
    m_pause = now - m_connected_at >= kLongestPause ? kFirstPause : std::min(m_pause * 2, kLongestPause);
    m_next_dial = now + m_pause;
}

void DialWayBack::pause(Nanoseconds now)
{
    m_socket.reset();
    m_next_address = 0;
    m_pause = std::min(m_pause * 2, kLongestPause);
    m_next_dial = now + m_pause;
    m_dial_deadline = kNever;
}

std::unique_ptr<Line> DialWayBack::connected(Nanoseconds now)
{
    tune_connected(m_socket.get());
    m_connected_at = now;
    m_dial_deadline = kNever;
    m_next_address = 0; // the next time, from the first address again
    return m_make_line(std::move(m_socket));
}

bool DialWayBack::dial(Nanoseconds now, std::unique_ptr<Line>& line)
{
    while (m_next_address < m_addresses.size()) {
        bool at_once = false;
        m_socket = begin_connect(m_addresses[m_next_address++], at_once);
        if (!m_socket.valid()) continue;
        if (at_once) line = connected(now);
        else m_dial_deadline = now + kConnectTime;
        return true;
    }
    return false;
}

std::unique_ptr<Line> DialWayBack::look(Nanoseconds now)
{
    std::unique_ptr<Line> line;
    if (!m_socket.valid()) {
        if (now < m_next_dial) return nullptr;
        m_next_dial = kNever;
        if (!dial(now, line)) pause(now);
        return line;
    }
    pollfd p{m_socket.get(), POLLOUT, 0};
    bool answered = ::poll(&p, 1, 0) == 1;
    if (!answered && now < m_dial_deadline) return nullptr;
    if (answered && connect_result(m_socket.get()) == 0) return connected(now);
    m_socket.reset();
    if (!dial(now, line)) pause(now); // the next address, or a pause before all of them again
    return line;
}

Nanoseconds DialWayBack::next_due() const
{
    return m_socket.valid() ? m_dial_deadline : m_next_dial;
}

} // namespace pc::line
