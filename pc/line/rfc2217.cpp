#include "pc/line/rfc2217.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/line/fd_line.h"
#include "pc/line/refused_settings.h"
#include "pc/line/tcp.h"

namespace pc::line {

namespace {
// More than this waiting for the socket: the UART's bytes wait, and so
// does reading the server (whose replies would pile up here).
constexpr std::size_t kMaxPending = 4096;
constexpr std::size_t kReadChunk = 4096;
} // namespace

Rfc2217Line::Rfc2217Line(Fd connected) : m_fd(std::move(connected))
{
    queue(m_codec.opening());
}

void Rfc2217Line::queue(const std::vector<std::uint8_t>& bytes)
{
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    flush();
}

void Rfc2217Line::flush()
{
    while (!m_silent && !m_out.empty()) {
        ssize_t n = ::write(m_fd.get(), m_out.data(), m_out.size());
        if (n > 0) {
            m_out.erase(m_out.begin(), m_out.begin() + n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            m_silent = true; // the server is gone
            m_out.clear();
        }
    }
}

bool Rfc2217Line::wants_readable() const
{
    return m_out.size() < kMaxPending;
}

void Rfc2217Line::receive(Nanoseconds now, Nanoseconds char_time, std::size_t most, std::vector<TimedByte>& into)
{
    m_protocol_received = 0;
    if (m_silent || most == 0 || !wants_readable()) return;
    std::uint8_t chunk[kReadChunk];
    ssize_t n = read_some(m_fd.get(), chunk, std::min(most, sizeof chunk));
    if (n <= 0) {
        if (n == 0 || errno != EAGAIN) m_silent = true;
        return;
    }
    m_data.clear();
    m_reply.clear();
    for (ssize_t i = 0; i < n; ++i) m_protocol_received += m_codec.feed(chunk[i], m_data, m_reply);
    if (!m_data.empty()) append_read(m_data, now, char_time, into);
    if (!m_reply.empty()) queue(m_reply);
    if (!m_awaited.empty()) check_answers();
}

void Rfc2217Line::check_answers()
{
    LineFormat kept = *m_asked;
    bool answered = false;
    std::erase_if(m_awaited, [&](std::uint8_t command) {
        std::optional<std::vector<std::uint8_t>> value = m_codec.take_answer(command);
        if (!value) return false;
        answered |= telnet::Rfc2217Codec::read_format_answer(command, *value, kept);
        return true;
    });
    if (!answered) return;
    std::string refused = refused_settings(*m_asked, kept);
    if (!refused.empty()) m_notices.push_back({LineNotice::Kind::Refused, refused});
}

std::size_t Rfc2217Line::send(std::span<const TimedByte> bytes)
{
    if (m_silent) return bytes.size();
    std::size_t taken = 0;
    for (const TimedByte& b : bytes) {
        if (m_out.size() >= kMaxPending) break;
        telnet::Rfc2217Codec::encode_data(b.byte, m_out);
        ++taken;
    }
    flush();
    return taken;
}

void Rfc2217Line::set_format(const LineFormat& asked)
{
    using namespace telnet;
    m_awaited.clear();
    for (std::uint8_t command : {SET_BAUDRATE, SET_DATASIZE, SET_PARITY, SET_STOPSIZE}) {
        (void)m_codec.take_answer(command); // one that came before is no answer to this
        if (command != SET_BAUDRATE || asked.speed_bps != 0) m_awaited.push_back(command);
    }
    m_asked = asked;
    queue(Rfc2217Codec::format_commands(asked));
}

void Rfc2217Line::set_modem_lines(bool dtr, bool rts)
{
    queue(telnet::Rfc2217Codec::control_commands(dtr, rts));
}

} // namespace pc::line
