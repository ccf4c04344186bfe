#include "pc/line/rfc2217.h"

#include <unistd.h>

#include <cerrno>

#include "pc/line/tcp.h"

namespace pc::line {

namespace {
// More than this waiting for the socket and the UART's byte has to wait too.
constexpr std::size_t kMaxPending = 4096;
} // namespace

Rfc2217Line::Rfc2217Line(const std::string& host, std::uint16_t port) : m_fd(connect_tcp(host, port))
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

void Rfc2217Line::on_readable(Nanoseconds now)
{
    if (m_silent) return;
    std::uint8_t chunk[4096];
    ssize_t n = read_some(m_fd.get(), chunk, sizeof chunk);
    if (n <= 0) {
        if (n == 0 || errno != EAGAIN) m_silent = true;
        return;
    }
    std::vector<std::uint8_t> data, reply;
    for (ssize_t i = 0; i < n; ++i) m_codec.feed(chunk[i], data, reply);
    m_received.append(data, now);
    if (!reply.empty()) queue(reply);
}

bool Rfc2217Line::send(std::uint8_t byte, Nanoseconds /*now*/)
{
    if (m_silent) return true;
    if (m_out.size() >= kMaxPending) {
        flush();
        if (m_out.size() >= kMaxPending) return false;
    }
    telnet::Rfc2217Codec::encode_data(byte, m_out);
    flush();
    return true;
}

void Rfc2217Line::set_format(const LineFormat& format)
{
    queue(telnet::Rfc2217Codec::format_commands(format));
}

void Rfc2217Line::set_modem_lines(bool dtr, bool rts)
{
    queue(telnet::Rfc2217Codec::control_commands(dtr, rts));
}

} // namespace pc::line
