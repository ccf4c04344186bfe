#include "pc/serial_link.h"

#include <algorithm>

#include "pc/line/error_counts.h"

namespace pc {

namespace {
// A pass reads at most this much of a backlog; the rest comes at the next.
constexpr std::size_t kMostPerPass = 1 << 16;
constexpr Nanoseconds kLongAgo = -kNever / 2;

// The flag of a pass under way, down again however the pass ends (a
// RunEnded thrown by a wait inside an interrupt routine).
class PassUnderWay {
public:
    explicit PassUnderWay(bool& flag) : m_flag(flag) { m_flag = true; }
    PassUnderWay(const PassUnderWay&) = delete;
    PassUnderWay& operator=(const PassUnderWay&) = delete;
    ~PassUnderWay() { m_flag = false; }

private:
    bool& m_flag;
};
} // namespace

SerialLink::SerialLink(Board& board, std::unique_ptr<line::Line> line, Nanoseconds start, TrafficSink* log,
                       NoticeSink notices, ComPort port)
    : m_board(board), m_port(port), m_line(std::move(line)), m_log(log), m_notices(std::move(notices)),
      m_sent_until(kLongAgo), m_schedule(m_line->arrival(), start)
{
    if (m_line->arrival() == line::Arrival::AtOnce) uart().limit_tx_depth(kNoWireFifo);
}

void SerialLink::pass(Nanoseconds now, ArrivalWakes wakes)
{
    if (!m_line) return;
    if (m_in_pass) {
        transmit(now);
        return;
    }
    PassUnderWay under_way(m_in_pass);
    m_passed_at = now;
    m_line->run(now);
    apply_settings(now);
    transmit(now);
    // What is due first, so that the wire has room for what is read.
    deliver(now, wakes);
    read(now);
    deliver(now, wakes);
    pass_notices(now);
    if (m_log) m_log->idle(m_port, now, settled(now));
}

Nanoseconds SerialLink::settled(Nanoseconds now) const
{
    // Bytes THR holds go when handed over, with their own times.
    Nanoseconds soonest = received_settled(now);
    std::span<const TimedByte> waiting = uart().tx_waiting();
    if (!waiting.empty()) soonest = std::min(soonest, waiting.front().at);
    return soonest;
}

Nanoseconds SerialLink::received_settled(Nanoseconds now) const
{
    // Bytes on the wire arrive at their times; what is read later arrives
    // now at the soonest, or, from a serial device, as early as the line was
    // last found empty, after the wire's last byte. What a held receiver
    // waits for comes once it is released, later than now.
    if (m_held) return now;
    Nanoseconds soonest = std::min(now, m_wire.next_time());
    if (m_line && m_line->arrival() == line::Arrival::AtLineRate)
        soonest = std::min(soonest, std::max(m_schedule.found_empty_at().value_or(kLongAgo), m_wire.last_time()));
    return soonest;
}

void SerialLink::pass_notices(Nanoseconds now)
{
    for (const line::LineNotice& notice : m_line->take_notices()) {
        if (m_log) m_log->note(m_port, now, notice.text);
        if (m_notices) m_notices(notice);
    }
}

std::optional<line::LineErrors> SerialLink::read_line_errors(Nanoseconds now)
{
    if (!m_line) return std::nullopt;
    std::optional<line::LineErrors> errors = m_line->count_errors();
    pass_notices(now);
    if (errors && m_log) m_log->note(m_port, now, line::errors_text(*errors));
    return errors;
}

void SerialLink::apply_settings(Nanoseconds now)
{
    const Uart8250& uart = this->uart();
    // While the divisor latch is open the divisor is half written: wait for it to close.
    if (uart.settings_version() == m_applied_settings || (uart.lcr() & uart::LCR_DLAB)) return;
    m_applied_settings = uart.settings_version();
    m_line->apply({uart.format(), uart.dtr(), uart.rts()});
    if (m_log) m_log->settings(m_port, now, uart.format());
}

void SerialLink::transmit(Nanoseconds now)
{
    Uart8250& uart = this->uart();
    if (uart.tx_waiting().empty()) return;
    // Bytes the line could not take at their times go now, later than planned.
    if (m_tx_blocked) uart.tx_resume(now);
    std::span<const TimedByte> waiting = uart.tx_waiting();
    std::size_t taken = m_line->send(waiting);
    for (std::size_t i = 0; i < taken; ++i) {
        if (m_log) m_log->record(m_port, TrafficSink::Direction::Out, waiting[i].byte, waiting[i].at, uart.char_time());
        if (m_recent) m_recent->sent(waiting[i].at);
    }
    if (taken > 0) m_sent_until = std::max(m_sent_until, waiting[taken - 1].at);
    uart.tx_handed(taken);
    m_bytes_sent += taken;
    m_tx_blocked = taken < waiting.size();
}

ReadSchedule::Moment SerialLink::moment(Nanoseconds now) const
{
    line::LineWaits waits = m_line->waits();
    return {now, m_wire, char_time(), waits.descriptor >= 0 && waits.reads, waits.next_arrival};
}

void SerialLink::read(Nanoseconds now)
{
    if (!m_schedule.read_now(moment(now))) return;
    if (m_line->arrival() == line::Arrival::Timed) read_arrivals(now);
    else read_descriptor(now);
}

void SerialLink::read_arrivals(Nanoseconds now)
{
    while (m_wire.room(now, char_time()) > 0) {
        m_arrived.clear();
        m_line->receive(now, m_wire.room(now, char_time()), m_arrived);
        if (m_arrived.empty()) return;
        for (const TimedByte& b : m_arrived) m_wire.carry(b.byte, b.at, char_time());
    }
}

Nanoseconds SerialLink::earliest(Nanoseconds now, std::size_t count, std::optional<Nanoseconds> empty_at) const
{
    // Not found empty since the last read: these waited behind its bytes.
    Nanoseconds from = kLongAgo;
    if (empty_at) {
        // A serial device's kernel took them in at the line's speed; a line
        // read as a stream and not watched (a tap's wait watches one) got
        // them at any time since it was found empty. Either way they may be
        // dated back, as far as the line's speed allows. What a watched
        // line hands over at once came as the wait woke.
        const bool dated_back = m_line->arrival() == line::Arrival::AtLineRate || m_schedule.streaming_unwatched();
        from = dated_back ? std::max(*empty_at, now - static_cast<Nanoseconds>(count - 1) * char_time()) : now;
    }
    // An answer to what was sent began on the wire once that had left the
    // UART: its first byte is whole a character later.
    return std::max(from, m_sent_until + char_time());
}

void SerialLink::read_descriptor(Nanoseconds now)
{
    std::optional<Nanoseconds> empty_at = m_schedule.found_empty_at();
    std::size_t total = 0;
    bool drained = false;
    while (m_wire.room(now, char_time()) > 0 && total < kMostPerPass) {
        m_arrived.clear();
        line::Reading reading = m_line->receive(now, m_wire.room(now, char_time()), m_arrived);
        std::size_t charged = m_protocol_allowance.charge(reading.protocol, now, char_time());
        std::size_t count = m_arrived.size() + charged;
        if (count > 0) {
            Nanoseconds from = earliest(now, count, empty_at);
            // The line's own bytes past the allowance first: they take their place on the wire.
            for (std::size_t i = 0; i < charged; ++i) m_wire.occupy(from, char_time());
            for (const TimedByte& b : m_arrived) m_wire.carry(b.byte, from, char_time());
            empty_at.reset(); // what follows waited behind these
            total += count;
        }
        if (reading.drained) {
            drained = true;
            break;
        }
    }
    m_schedule.read(now, total, drained, char_time());
}

void SerialLink::deliver(Nanoseconds now, ArrivalWakes wakes)
{
    if (wakes != ArrivalWakes::none && now < m_schedule.arrivals_due(moment(now), wakes)) return;
    if (m_released) m_wire.hold_until(now);
    m_released = false;
    if (!m_held && !m_wire.empty() && m_wire.next_time() <= now) m_schedule.delivered(now);
    // A routine may hold the receiver: what comes after that waits.
    while (!m_held && !m_wire.empty() && m_wire.next_time() <= now) {
        TimedByte b = m_wire.take();
        if (m_log) m_log->record(m_port, TrafficSink::Direction::In, b.byte, b.at, char_time());
        if (m_recent) m_recent->received(b.byte, b.at);
        ++m_bytes_received;
        m_board.receive(m_port, b.byte, b.at);
    }
}

pollfd SerialLink::wait_descriptor(ArrivalWakes wakes) const
{
    if (!m_line) return {-1, 0, 0};
    line::LineWaits waits = m_line->waits();
    if (waits.descriptor < 0) return {-1, 0, 0};
    short events = 0;
    if (m_schedule.watch(moment(m_passed_at), wakes)) events |= POLLIN;
    if (m_tx_blocked || waits.writable) events |= POLLOUT;
    return {waits.descriptor, events, 0};
}

void SerialLink::after_wait(const pollfd& watched, Nanoseconds now)
{
    if (!m_line) return;
    // A peer gone shows as a hang-up: the read that finds it so is due.
    m_schedule.waited(now, watched.fd >= 0 && (watched.events & POLLIN),
                      watched.fd >= 0 && (watched.revents & (POLLIN | POLLHUP | POLLERR)));
}

Nanoseconds SerialLink::next_due(ArrivalWakes wakes) const
{
    if (!m_line) return kNever;
    ReadSchedule::Moment at = moment(m_passed_at);
    Nanoseconds due = std::min(m_log ? m_log->next_due() : kNever, m_line->waits().due);
    if (m_held) return due; // the wire's bytes wait for the receiver, and the line behind them
    due = std::min({due, m_schedule.next_read(at, wakes), m_schedule.arrivals_due(at, wakes)});
    return due;
}

} // namespace pc
