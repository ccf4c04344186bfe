#include "pc/machine.h"

#include <poll.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace pc {

namespace {
std::atomic<Machine*> g_current{nullptr};
constexpr std::size_t kBacklog = 16;
constexpr Nanoseconds kBacklogWake = 20 * kMillisecond;

timespec to_timespec(Nanoseconds ns)
{
    ns = std::max<Nanoseconds>(ns, 0);
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}
} // namespace

void Machine::Com1Port::write(std::uint16_t offset, std::uint8_t value)
{
    m_uart.write(offset, value, monotonic_now());
}

Machine::Machine(std::unique_ptr<line::Line> line, Console& console)
    : m_console(console), m_line(std::move(line)),
      m_com1_mapping(m_bus.map(kCom1Base, 8, m_com1_port)),
      m_pic_mapping(m_bus.map(kPicBase, 2, m_pic_port))
{
    m_console.set_stop_handler([this] { park(); });
    Machine* expected = nullptr;
    if (!g_current.compare_exchange_strong(expected, this)) {
        std::fputs("machine: a second stand-in PC was built while one exists\n", stderr);
        std::abort();
    }
}

Machine::~Machine()
{
    stop();
    g_current.store(nullptr);
}

Machine& Machine::current()
{
    Machine* m = g_current.load();
    if (!m) {
        std::fputs("machine: the program called the platform with no stand-in PC built\n", stderr);
        std::abort();
    }
    return *m;
}

void Machine::start()
{
    m_io_thread = std::jthread([this](std::stop_token stop) { io_loop(stop); });
}

void Machine::stop()
{
    if (!m_io_thread.joinable()) return;
    m_io_thread.request_stop();
    m_wakeup.signal();
    m_io_thread.join();
    if (m_log) m_log->flush();
}

void Machine::log(TrafficLog::Direction direction, std::uint8_t byte, Nanoseconds at)
{
    if (!m_log) return;
    Nanoseconds char_time;
    {
        std::scoped_lock lock(m_device_mutex);
        char_time = char_time_ns(m_uart.lcr(), m_uart.divisor());
    }
    m_log->record(direction, byte, at, char_time);
}

void Machine::set_port_trace(PortBus::Trace trace)
{
    std::scoped_lock lock(m_device_mutex);
    m_bus.set_trace(std::move(trace));
}

bool Machine::irq_pending_locked()
{
    m_pic.set_irq(kCom1Irq, m_uart.irq());
    return m_pic.pending_irq().has_value();
}

std::uint8_t Machine::inportb(std::uint16_t port)
{
    std::unique_lock lock(m_device_mutex);
    if (port == kCom1Base + uart::LSR && !on_io_thread() && !m_uart.thr_empty()) {
        // trans polls LSR until THR empties: sleep until it does instead of spinning.
        lock.unlock();
        m_console.flush();
        lock.lock();
        m_transmitter_ready.wait(lock, [this] { return m_uart.thr_empty() || m_stopping.load(); });
        if (m_stopping.load()) {
            lock.unlock();
            park();
        }
    }
    std::uint8_t value = m_bus.read(port);
    irq_pending_locked();
    return value;
}

void Machine::outportb(std::uint16_t port, std::uint8_t value)
{
    bool wake;
    {
        std::scoped_lock lock(m_device_mutex);
        Nanoseconds deadline = m_uart.tx_deadline();
        std::uint64_t settings = m_uart.settings_version();
        m_bus.write(port, value);
        wake = irq_pending_locked() || m_uart.tx_deadline() != deadline ||
               m_uart.settings_version() != settings;
    }
    if (on_io_thread()) return;
    m_console.note_activity();
    if (wake) m_wakeup.signal();
}

void Machine::delay(unsigned milliseconds)
{
    m_console.flush();
    m_console.note_activity();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(m_delay_mutex);
    m_delay_wake.wait_until(lock, until, [this] { return m_stopping.load(); });
    if (m_stopping.load()) {
        lock.unlock();
        park();
    }
}

void Machine::request_stop()
{
    m_stopping.store(true);
    { std::scoped_lock lock(m_device_mutex); }
    m_transmitter_ready.notify_all();
    { std::scoped_lock lock(m_delay_mutex); }
    m_delay_wake.notify_all();
    m_console.request_stop();
}

void Machine::park()
{
    std::unique_lock lock(m_park_mutex);
    m_parked = true;
    m_park_changed.notify_all();
    m_park_changed.wait(lock, [] { return false; });
    std::abort(); // never reached: the shutdown ends the process
}

bool Machine::wait_parked(Nanoseconds timeout)
{
    std::unique_lock lock(m_park_mutex);
    return m_park_changed.wait_for(lock, std::chrono::nanoseconds(timeout), [this] { return m_parked; });
}

void Machine::io_loop(std::stop_token stop)
{
    m_io_thread_id.store(std::this_thread::get_id());
    prctl(PR_SET_TIMERSLACK, 1UL); // character times at 115200 bps are 87 us: wake on time
    while (!stop.stop_requested()) {
        Nanoseconds deadline = service(monotonic_now());
        pollfd fds[2] = {{m_wakeup.fd(), POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 1;
        if (int fd = m_line->poll_fd(); fd >= 0) {
            short events = 0;
            // While a backlog is worked off the line is read at each pass instead.
            if (m_line->next_arrival() == kNever && !m_rx_backlog) events |= POLLIN;
            if (m_tx_blocked || m_line->wants_writable()) events |= POLLOUT;
            if (events) fds[count++] = {fd, events, 0};
        }
        timespec timeout{};
        if (deadline != kNever) timeout = to_timespec(deadline - monotonic_now());
        int ready = ::ppoll(fds, count, deadline == kNever ? nullptr : &timeout, nullptr);
        if (ready <= 0) continue;
        if (fds[0].revents) m_wakeup.drain();
        if (count > 1 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) m_line->on_readable(monotonic_now());
        if (count > 1 && (fds[1].revents & POLLOUT)) {
            m_line->on_writable();
            m_tx_blocked = false;
        }
    }
}

Nanoseconds Machine::service(Nanoseconds now)
{
    apply_settings();
    transmit(now);
    Nanoseconds rx_deadline = receive(now);
    deliver_interrupts();
    // One wake-up of a waiting kbhit for all the interrupts of this pass.
    if (m_interrupts_unnoted) {
        m_interrupts_unnoted = false;
        m_console.note_interrupt();
    }
    if (m_log) m_log->idle(now);
    Nanoseconds tx_deadline;
    {
        std::scoped_lock lock(m_device_mutex);
        tx_deadline = m_tx_blocked ? kNever : m_uart.tx_deadline();
    }
    Nanoseconds log_deadline = m_log ? m_log->next_due() : kNever;
    return std::min({tx_deadline, rx_deadline, log_deadline});
}

void Machine::apply_settings()
{
    LineFormat format;
    bool dtr, rts;
    {
        std::scoped_lock lock(m_device_mutex);
        // While the divisor latch is open the divisor is half written: wait for it to close.
        if (m_uart.settings_version() == m_applied_settings || (m_uart.lcr() & uart::LCR_DLAB)) return;
        m_applied_settings = m_uart.settings_version();
        format = m_uart.format();
        dtr = m_uart.dtr();
        rts = m_uart.rts();
    }
    m_line->set_format(format);
    m_line->set_modem_lines(dtr, rts);
}

void Machine::transmit(Nanoseconds now)
{
    for (;;) {
        std::uint8_t byte;
        Nanoseconds sent_at;
        {
            std::scoped_lock lock(m_device_mutex);
            std::optional<std::uint8_t> due = m_uart.tx_due(now);
            if (!due) return;
            byte = *due;
            sent_at = m_uart.tx_deadline();
        }
        // A line that could not take the byte earlier takes it now, later than its time.
        if (m_tx_blocked) sent_at = now;
        if (!m_line->send(byte, sent_at)) {
            m_tx_blocked = true;
            return;
        }
        m_tx_blocked = false;
        // An exchange is under way: its answer is taken byte by byte.
        m_last_sent_at = sent_at;
        m_rx_backlog = false;
        log(TrafficLog::Direction::Out, byte, sent_at);
        {
            std::scoped_lock lock(m_device_mutex);
            m_uart.tx_done(sent_at);
        }
        m_transmitter_ready.notify_all();
    }
}

bool Machine::line_readable() const
{
    pollfd fd{m_line->poll_fd(), POLLIN, 0};
    if (fd.fd < 0) return false;
    // A tty read with nothing there returns 0 as an ended line does: ask first.
    return ::poll(&fd, 1, 0) > 0;
}

Nanoseconds Machine::receive(Nanoseconds now)
{
    for (;;) {
        Nanoseconds arrived = m_line->next_arrival();
        if (arrived == kNever && m_rx_backlog && line_readable()) {
            // A backlog's bytes are all taken: read what came meanwhile.
            m_line->on_readable(now);
            arrived = m_line->next_arrival();
        }
        if (arrived == kNever) {
            m_rx_backlog = false;
            return kNever;
        }
        Nanoseconds at;
        {
            std::scoped_lock lock(m_device_mutex);
            at = std::max(arrived, m_uart.rx_ready_at());
        }
        // The receiver takes a byte per character time. A few bytes waiting
        // are taken each at its time, and so is every byte while the program
        // sends (the end of an answer must not wait). A backlog on a line
        // that only receives, as a flood leaves, is worked off many bytes a
        // wake-up, reading the line at each wake-up rather than at each
        // burst, until the line has nothing more, as a FIFO with a trigger
        // level would.
        if (at > now) {
            bool only_receiving = now - m_last_sent_at >= kBacklogWake;
            if (m_line->waiting() >= kBacklog && only_receiving) m_rx_backlog = true;
            return m_rx_backlog ? std::max(at, now + kBacklogWake) : at;
        }
        std::uint8_t byte = m_line->take();
        log(TrafficLog::Direction::In, byte, at);
        {
            std::scoped_lock lock(m_device_mutex);
            m_uart.receive(byte, at);
        }
        deliver_interrupts();
    }
}

void Machine::receive_now(std::uint8_t byte)
{
    {
        std::scoped_lock lock(m_device_mutex);
        m_uart.receive(byte, m_uart.rx_ready_at());
    }
    deliver_interrupts();
    m_interrupts_unnoted = false;
    m_console.note_interrupt();
}

void Machine::deliver_interrupts()
{
    for (;;) {
        std::scoped_lock interrupts(m_cpu.interrupt_lock());
        int vector;
        {
            std::scoped_lock lock(m_device_mutex);
            if (!irq_pending_locked()) return;
            vector = m_pic.acknowledge();
        }
        m_cpu.getvect(vector)();
        m_interrupts.fetch_add(1);
        m_interrupts_unnoted = true;
    }
}

} // namespace pc
