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

bool Rfc2217Line::reads() const
{
    return m_out.size() < kMaxPending;
}

LineWaits Rfc2217Line::waits() const
{
    if (m_silent) return {};
    return {.descriptor = m_fd.get(), .reads = reads(), .writable = !m_out.empty()};
}

Reading Rfc2217Line::receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into)
{
    if (m_silent || most == 0 || !reads()) return {};
    std::uint8_t chunk[kReadChunk];
    std::size_t asked = std::min(most, sizeof chunk);
    ssize_t n = read_some(m_fd.get(), chunk, asked);
    if (n <= 0) {
        if (n == 0 || errno != EAGAIN) m_silent = true;
        return {};
    }
    acknowledge_at_once(m_fd.get());
    m_data.clear();
    m_reply.clear();
    Reading reading{0, static_cast<std::size_t>(n) < asked};
    for (ssize_t i = 0; i < n; ++i) reading.protocol += m_codec.feed(chunk[i], m_data, m_reply);
    append_read(m_data, now, into);
    if (!m_reply.empty()) queue(m_reply);
    if (!m_awaited.empty()) check_answers();
    return reading;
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

std::string Rfc2217Line::absent_far_end() const
{
    switch (m_codec.com_port()) {
    case telnet::Rfc2217Codec::ComPort::Accepted: return {};
    case telnet::Rfc2217Codec::ComPort::Unanswered:
        return "the server never answered its RFC 2217 negotiation (a raw port? try tcp:HOST:PORT)";
    case telnet::Rfc2217Codec::ComPort::Refused: break;
    }
    return "the server refused RFC 2217 (a raw port? try tcp:HOST:PORT)";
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

void Rfc2217Line::apply(const LineSettings& settings)
{
    using namespace telnet;
    const LineFormat& asked = settings.format;
    m_awaited.clear();
    for (std::uint8_t command : {SET_BAUDRATE, SET_DATASIZE, SET_PARITY, SET_STOPSIZE}) {
        (void)m_codec.take_answer(command); // one that came before is no answer to this
        if (command != SET_BAUDRATE || asked.speed_bps != 0) m_awaited.push_back(command);
    }
    m_asked = asked;
    queue(Rfc2217Codec::format_commands(asked));
    if (settings.modem_lines) queue(Rfc2217Codec::control_commands(settings.dtr, settings.rts));
}

} // namespace pc::line
