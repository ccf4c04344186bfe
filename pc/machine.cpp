#include "pc/machine.h"

#include <algorithm>

#include "pc/error.h"
#include "pc/run_globals.h"

namespace pc {

namespace {

thread_local Machine* g_current = nullptr;
const RunGlobal kept_current{"g_current", [] { return &g_current; }};

// A transmitter wait ends this long before the FIFO runs dry, so that the
// line never idles for the wake-up; at low speeds one character is enough.
constexpr Nanoseconds kRefillMargin = 250 * kMicrosecond;

} // namespace

Machine::Machine(Parts parts)
    : m_clock(parts.clock), m_ending(parts.ending), m_console(parts.console), m_keyboard(parts.keyboard),
      m_link(m_board, std::move(parts.line), m_clock.now(), parts.traffic, std::move(parts.notices)),
      m_com2(parts.com2_line ? std::make_unique<SerialLink>(m_board, std::move(parts.com2_line), m_clock.now(),
                                                            parts.traffic, std::move(parts.com2_notices), ComPort::com2)
                             : nullptr),
      m_display(parts.rx_display), m_started(m_clock.now()), m_preset_divisor(parts.preset_divisor), m_now(m_started)
{
    if (m_display && m_display->wants_places()) m_link.keep_recent(&m_recent);
    if (g_current) throw ProgrammingError("a second stand-in PC was built while one exists");
    g_current = this;
    m_console.set_key_reader([this] { return next_key(); });
}

Machine::~Machine()
{
    m_console.set_key_reader({});
    g_current = nullptr;
}

SerialLink& Machine::link(ComPort port)
{
    if (port == ComPort::com1) return m_link;
    if (!m_com2) throw ProgrammingError("COM2's link was asked for on a machine with no second line");
    return *m_com2;
}

Machine& Machine::current()
{
    if (!g_current) throw ProgrammingError("the program called the platform with no stand-in PC built");
    return *g_current;
}

void Machine::wait_until(const std::function<bool()>& ready, Nanoseconds deadline, ArrivalWakes wakes)
{
    m_delay_woke_late = 0; // a delay that follows this wait starts when it is called
    for (;;) {
        Nanoseconds now = m_now = m_clock.now();
        if (!m_io_stopped) {
            m_link.pass(now, wakes);
            if (m_com2) m_com2->pass(now, wakes);
        }
        m_keyboard.take(now, false, m_console);
        m_ending.check();
        if (ready() || now >= deadline) return;
        m_console.flush();
        m_ending.check(); // a screen write that a signal cut short

        // A posted ending needs no descriptor here: the signal watcher that
        // posts it interrupts the wait with a signal of its own.
        pollfd fds[3];
        std::size_t count = 0;
        std::size_t keyboard = 3;
        // A byte of input can give two key codes: watch only while both fit.
        if (m_keyboard.descriptor() >= 0 && m_console.key_room() >= 2)
            fds[keyboard = count++] = {m_keyboard.descriptor(), POLLIN, 0};
        SerialLink* links[2] = {&m_link, m_com2.get()};
        std::size_t line_at[2] = {3, 3};
        Nanoseconds due = std::min(deadline, m_keyboard.next_due());
        for (std::size_t i = 0; i < 2 && !m_io_stopped; ++i) {
            if (!links[i]) continue;
            pollfd l = links[i]->wait_descriptor(wakes);
            if (l.fd >= 0 && l.events) fds[line_at[i] = count++] = l;
            due = std::min(due, links[i]->next_due(wakes));
        }
        m_clock.wait(due, std::span(fds, count));

        now = m_now = m_clock.now();
        if (keyboard < count && fds[keyboard].revents) m_keyboard.take(now, true, m_console);
        for (std::size_t i = 0; i < 2 && !m_io_stopped; ++i) {
            if (links[i]) links[i]->after_wait(line_at[i] < count ? fds[line_at[i]] : pollfd{-1, 0, 0}, now);
        }
    }
}

void Machine::wait_for_transmitter()
{
    // The FIFO is full: sleep until a pass has handed its bytes to the line
    // and they have nearly all left, then let the program refill it in one go.
    const Uart8250& uart = m_board.uart();
    Nanoseconds margin = std::max(kRefillMargin, uart.char_time());
    auto refill_time = [&] { return m_link.transmitter_blocked() ? kNever : uart.tx_ends_at() - margin; };
    auto refill_due = [&] {
        Nanoseconds now = m_clock.now();
        return uart.tx_room(now) && now >= refill_time();
    };
    for (;;) {
        // A line that stops or starts taking bytes moves the time: look again then.
        bool blocked = m_link.transmitter_blocked();
        wait_until([&] { return refill_due() || m_link.transmitter_blocked() != blocked; }, refill_time());
        if (refill_due()) return;
    }
}

std::uint8_t Machine::inportb(std::uint16_t port)
{
    std::uint8_t value = m_board.inportb(port, port_time());
    if (port == kCom1Base + uart::LSR && !(value & uart::LSR_THRE)) {
        // trans polls LSR until there is room: it sleeps instead of spinning.
        wait_for_transmitter();
        value = static_cast<std::uint8_t>(m_board.inportb(port, port_time()) | (value & uart::LSR_OE));
    }
    return value;
}

void Machine::outportb(std::uint16_t port, std::uint8_t value)
{
    m_board.outportb(port, value, port_time());
    m_console.note_activity();
}

void Machine::delay(unsigned milliseconds)
{
    m_console.note_activity();
    Nanoseconds length = Nanoseconds{milliseconds} * kMillisecond;
    // Straight after another delay (no other wait between), this one
    // forgives the time that one woke late, so that a run of delays lasts
    // their sum and not a wake-up's latency more each. Never more than its
    // own length, and nothing after any other wait: it then starts now.
    Nanoseconds forgiven = m_delay_woke_late < length ? m_delay_woke_late : 0;
    Nanoseconds ends = m_clock.now() - forgiven + length;
    wait_until([] { return false; }, ends);
    m_delay_woke_late = m_now - ends;
}

int Machine::kbhit()
{
    auto key = [&] {
        if (!m_console.key_waiting() && !m_console.keys_ended()) return 0;
        // The RX terminal ends at a key: so does the frame its view shows.
        if (std::string text = m_display ? m_display->end() : ""; !text.empty()) m_console.print(text);
        return 1;
    };
    if (key()) return 1;
    if (m_console.take_activity()) return 0; // look again before waiting
    std::uint64_t seen = m_board.interrupts_run();
    // The ring has been found empty: all that came is shown, and the
    // view's frame ends once its silence has lasted with nothing more on
    // its way (bytes on the wire wake this wait by their interrupts). A
    // byte sent meanwhile moves what the view waits for: look again then.
    const Nanoseconds last_sent = m_recent.last_sent();
    Nanoseconds view_due = m_link.receiving() || !m_display ? kNever : m_display->next_due(last_sent);
    wait_until(
        [&] {
            return m_console.key_waiting() || m_console.keys_ended() || m_board.interrupts_run() != seen ||
                   m_recent.last_sent() != last_sent;
        },
        view_due, true);
    if (m_display && m_board.interrupts_run() == seen && !m_link.receiving()) {
        if (std::string text = m_display->idle(m_link.received_settled(m_now), last_sent); !text.empty())
            m_console.print(text);
    }
    m_console.take_activity();
    return key();
}

void Machine::show_received(std::uint8_t byte, std::size_t waiting)
{
    if (!m_display) {
        m_console.print(byte);
        return;
    }
    std::optional<PlacedByte> placed;
    if (m_display->wants_places()) placed = m_recent.place(byte, waiting, m_board.uart().char_time());
    m_console.print(m_display->show(byte, placed, m_board.uart().char_time()));
}

int Machine::next_key()
{
    wait_until([this] { return m_console.key_waiting() || m_console.keys_ended(); });
    return m_console.take_key();
}

int Machine::getch()
{
    m_console.note_activity();
    int key = next_key();
    if (key < 0) {
        // No key can come any more: the run ends as after Q.
        m_ending.post(0, "the keys ran out");
        m_ending.check();
    }
    return key;
}

} // namespace pc
