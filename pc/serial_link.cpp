#include "pc/serial_link.h"

#include <algorithm>

namespace pc {

namespace {
constexpr std::size_t kReadChunk = 4096;
// A pass reads at most this much of a backlog; the rest comes at the next.
constexpr Nanoseconds kMostPerPass = 1 << 16;
} // namespace

SerialLink::SerialLink(Board& board, std::unique_ptr<line::Line> line, TrafficLog* log, NoticeSink notices)
    : m_board(board), m_line(std::move(line)), m_log(log), m_notices(std::move(notices))
{
    m_arrived.reserve(kReadChunk);
}

void SerialLink::pass(Nanoseconds now)
{
    if (!m_line) return;
    m_line->run_due(now);
    apply_settings();
    transmit(now);
    receive(now);
    pass_notices(now);
    if (m_log) m_log->idle(now);
}

void SerialLink::pass_notices(Nanoseconds now)
{
    for (const line::LineNotice& notice : m_line->take_notices()) {
        if (m_log) m_log->note(now, notice.text);
        if (m_notices) m_notices(notice);
    }
}

void SerialLink::apply_settings()
{
    const Uart8250& uart = m_board.uart();
    // While the divisor latch is open the divisor is half written: wait for it to close.
    if (uart.settings_version() == m_applied_settings || (uart.lcr() & uart::LCR_DLAB)) return;
    m_applied_settings = uart.settings_version();
    m_line->set_format(uart.format());
    m_line->set_modem_lines(uart.dtr(), uart.rts());
}

void SerialLink::transmit(Nanoseconds now)
{
    Uart8250& uart = m_board.uart();
    if (uart.tx_waiting().empty()) return;
    // Bytes the line could not take at their times go now, later than planned.
    if (m_tx_blocked) uart.tx_resume(now);
    std::span<const TimedByte> waiting = uart.tx_waiting();
    std::size_t taken = m_line->send(waiting);
    if (m_log) {
        for (std::size_t i = 0; i < taken; ++i)
            m_log->record(TrafficLog::Direction::Out, waiting[i].byte, waiting[i].at, uart.char_time());
    }
    uart.tx_handed(taken);
    m_bytes_sent += taken;
    m_tx_blocked = taken < waiting.size();
}

void SerialLink::deliver(const TimedByte& byte)
{
    Nanoseconds at = std::max(byte.at, m_board.uart().rx_ready_at());
    if (m_log) m_log->record(TrafficLog::Direction::In, byte.byte, at, m_board.uart().char_time());
    m_board.receive(byte.byte, at);
    ++m_bytes_received;
}

void SerialLink::receive(Nanoseconds now)
{
    const Nanoseconds char_time = m_board.uart().char_time();
    if (m_line->descriptor() < 0) {
        // A simulated line: each byte at its own time, once the receiver is ready for it.
        for (;;) {
            Nanoseconds arrives = m_line->next_arrival();
            if (arrives > now || std::max(arrives, m_board.uart().rx_ready_at()) > now) return;
            m_arrived.clear();
            m_line->receive(now, char_time, 1, m_arrived);
            if (m_arrived.empty()) return;
            deliver(m_arrived.front());
        }
    }
    // As many bytes as the line's speed brings in the time since the
    // receiver was ready, and up to a FIFO's time ahead: bytes the far end
    // echoes come back as early as they went out.
    Nanoseconds ready = receiver_ready();
    if (now < ready) return;
    // Nothing can have come in since a read less than a character ago,
    // unless the wait says so: spare the read.
    if (!m_input_seen && now - m_last_read < char_time) return;
    m_input_seen = false;
    m_last_read = now;
    Nanoseconds budget = std::min((now - ready) / char_time + 1, kMostPerPass);
    std::size_t total = 0;
    m_input_waiting = false;
    while (budget > 0) {
        std::size_t asked = static_cast<std::size_t>(std::min<Nanoseconds>(budget, kReadChunk));
        Nanoseconds free_since = line_free_at();
        m_arrived.clear();
        m_line->receive(now, char_time, asked, m_arrived);
        for (const TimedByte& b : m_arrived) deliver(b);
        std::size_t protocol = m_line->protocol_bytes_received();
        std::size_t used = m_arrived.size() + protocol;
        // The line's own bytes took its time as data does: the read's bytes
        // of both kinds came back to back after what came before, the last
        // one now at the earliest.
        if (protocol > 0)
            m_protocol_ends_at = std::max(free_since + static_cast<Nanoseconds>(used) * char_time, now + char_time);
        total += used;
        budget -= static_cast<Nanoseconds>(used);
        if (used < asked) break;
        m_input_waiting = budget == 0; // the budget ran out before the line did
    }
    // A read at the stream's next group decides whether it still flows; one
    // before it (a pass for something else) can only find that it does.
    if (total >= kStreamBytes) {
        if (!m_streaming || now >= m_next_group) m_next_group = now + group_time();
        m_streaming = true;
    } else if (now >= m_next_group) {
        m_streaming = false;
    }
}

Nanoseconds SerialLink::line_free_at() const
{
    return std::max(m_board.uart().rx_ready_at(), m_protocol_ends_at);
}

Nanoseconds SerialLink::group_time() const
{
    return std::max(kStreamPass, static_cast<Nanoseconds>(kStreamBytes) * m_board.uart().char_time());
}

Nanoseconds SerialLink::receiver_ready() const
{
    return line_free_at() - m_board.uart().fifo_time();
}

pollfd SerialLink::wait_descriptor() const
{
    if (!m_line) return {-1, 0, 0};
    short events = m_streaming || m_input_waiting || !m_line->wants_readable() ? 0 : POLLIN;
    if (m_tx_blocked || m_line->wants_writable()) events |= POLLOUT;
    return {m_line->descriptor(), events, 0};
}

void SerialLink::on_ready(short revents, Nanoseconds now)
{
    if (!m_line) return;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        m_input_seen = true;
        if (now < receiver_ready()) m_input_waiting = true;
    }
    // The next pass offers the bytes held back again, from then on.
    if (revents & POLLOUT) m_line->flush();
}

Nanoseconds SerialLink::next_due(bool timed_arrivals) const
{
    if (!m_line) return kNever;
    Nanoseconds due = std::min(m_log ? m_log->next_due() : kNever, m_line->next_due());
    if (m_streaming) {
        // The next group, once the receiver has room for it: before then a
        // pass could read nothing, and the waits would spin.
        due = std::min(due, std::max(m_next_group, receiver_ready()));
    } else if (m_input_waiting) {
        // Once the receiver can take a stream's worth: a read of fewer, each
        // as soon as the receiver has room for one or two, would come once a
        // character for as long as the line is ahead of it.
        due = std::min(due, receiver_ready() + static_cast<Nanoseconds>(kStreamBytes - 1) * m_board.uart().char_time());
    }
    if (timed_arrivals && m_line->descriptor() < 0) {
        Nanoseconds arrives = m_line->next_arrival();
        if (arrives != kNever) due = std::min(due, std::max(arrives, m_board.uart().rx_ready_at()));
    }
    return due;
}

} // namespace pc
