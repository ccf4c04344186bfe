/*
 * Joins two serial ports through a pair of queues. Each port's interrupt routine, take(), fills
 * the queue that the other port's transmitter drains, while run() in the foreground loops over
 * follow_far_ends(), send_on() and one wait. The two sides meet in the queues and in the hold on a
 * receiver: take() sets it on a full queue, send_on() lifts it.
 */
#include "app/run/tap.h"

#include <algorithm>

#include "pc/pic8259.h"

namespace app {

namespace {

using pc::ComPort;
namespace uart = pc::uart;

// A refill wait ends this long before the FIFO runs dry (or a character,
// if longer), so that the line never idles for the wake-up.
constexpr pc::Nanoseconds kRefillMargin = 250 * pc::kMicrosecond;
// Bits in the PIC's mask register, where a set bit shuts an IRQ off: IRQ4 and IRQ3 make 0x10 |
// 0x08 = 0x18.
constexpr std::uint8_t kTapIrqs = 1 << pc::kCom1Irq | 1 << pc::kCom2Irq;

} // namespace

// Does not test for room: the caller must keep a full queue from being pushed to. The index wraps,
// so with the head at 4095 and one byte held the next goes to slot 0.
void Tap::Queue::push(std::uint8_t byte)
{
    m_bytes[(m_head + m_count) % kQueueBytes] = byte;
    ++m_count;
}

// The queue must not be empty, which send_on() tests first; the count would wrap below zero.
std::uint8_t Tap::Queue::pop()
{
    const std::uint8_t byte = m_bytes[m_head];
    m_head = (m_head + 1) % kQueueBytes;
    --m_count;
    return byte;
}

Tap::Tap(pc::Machine& machine, std::uint16_t divisor, Followed followed)
    : m_machine(machine), m_followed(std::move(followed))
{
    for (ComPort port : {ComPort::com1, ComPort::com2}) {
        const std::uint16_t base = pc::base_of(port);
        m_machine.outportb(base + uart::IER, 0);
        // Reading these registers clears what the UART still had pending, so that a stale byte or
        // status is not taken for the line's first.
        for (int reg : {uart::LSR, uart::MSR, uart::IIR, uart::RBR}) (void)m_machine.inportb(base + reg);
    }
    set_ports(divisor, 0x03); // 8N1
    for (ComPort port : {ComPort::com1, ComPort::com2}) {
        const std::uint16_t base = pc::base_of(port);
        // On a PC, OUT2 gates the UART's interrupt onto its IRQ line; without it no byte would
        // reach the routines.
        m_machine.outportb(base + uart::MCR, uart::MCR_DTR | uart::MCR_RTS | uart::MCR_OUT2);
        m_machine.outportb(base + uart::IER, uart::IER_RDA);
    }
    // The old vectors are saved before they are replaced, with interrupts off so that none arrives
    // between the two.
    m_machine.disable();
    for (ComPort port : {ComPort::com1, ComPort::com2})
        m_ports[index(port)].old_routine = m_machine.getvect(pc::vector_of(port));
    m_machine.setvect(pc::kCom1Vector, pc::InterruptHandler(received<ComPort::com1>, this));
    m_machine.setvect(pc::kCom2Vector, pc::InterruptHandler(received<ComPort::com2>, this));
    m_machine.enable();
    const std::uint8_t mask = m_machine.inportb(pc::kPicBase + pc::pic::DATA);
    m_machine.outportb(pc::kPicBase + pc::pic::DATA, mask & ~kTapIrqs);
}

Tap::~Tap()
{
    // The UARTs are silenced before their vectors go back, so that they raise nothing for the old
    // routines.
    for (ComPort port : {ComPort::com1, ComPort::com2}) m_machine.outportb(pc::base_of(port) + uart::IER, 0);
    m_machine.disable();
    for (ComPort port : {ComPort::com1, ComPort::com2})
        m_machine.setvect(pc::vector_of(port), m_ports[index(port)].old_routine);
    const std::uint8_t mask = m_machine.inportb(pc::kPicBase + pc::pic::DATA);
    m_machine.outportb(pc::kPicBase + pc::pic::DATA, mask | kTapIrqs);
    m_machine.enable();
}

void Tap::set_ports(std::uint16_t divisor, std::uint8_t lcr)
{
    for (ComPort port : {ComPort::com1, ComPort::com2}) {
        const std::uint16_t base = pc::base_of(port);
        // The receive routine must not read RBR while it is the divisor latch.
        m_machine.disable();
        m_machine.outportb(base + uart::LCR, uart::LCR_DLAB | lcr);
        // The divisor goes in as two bytes: 384 (0x180) is 0x80 in DLL and 0x01 in DLM. The last
        // LCR write closes the latch again, so `lcr` must come without DLAB.
        m_machine.outportb(base + uart::DLL, divisor & 0xFF);
        m_machine.outportb(base + uart::DLM, divisor >> 8);
        m_machine.outportb(base + uart::LCR, lcr);
        m_machine.enable();
    }
}

bool Tap::far_end_news() const
{
    for (ComPort port : {ComPort::com1, ComPort::com2}) {
        const std::optional<pc::LineFormat> set = m_machine.link(port).line().far_end_format();
        if (set && set != m_ports[index(port)].far_end) return true;
    }
    return false;
}

void Tap::follow_far_ends()
{
    for (ComPort port : {ComPort::com1, ComPort::com2}) {
        const std::optional<pc::LineFormat> set = m_machine.link(port).line().far_end_format();
        if (!set || set == m_ports[index(port)].far_end) continue;
        // Noted before it is tried, so that a setting the UART cannot have is told once and
        // far_end_news() does not keep ending the wait over it.
        m_ports[index(port)].far_end = set;
        if (*set == m_machine.board().uart(port).format()) continue; // as both are already
        const std::uint16_t divisor = pc::divisor_of(set->speed_bps);
        if (divisor) set_ports(divisor, pc::lcr_from_format(*set));
        if (m_followed) m_followed(port, *set, divisor != 0);
    }
}

// The handler is given only a pointer, so the port is fixed in the template argument.
template <ComPort port> void Tap::received(void* tap)
{
    static_cast<Tap*>(tap)->take(port);
}

void Tap::take(ComPort port)
{
    Queue& queue = m_ports[index(other(port))].to_send;
    queue.push(m_machine.inportb(pc::base_of(port) + uart::RBR));
    // Full: the next byte waits for room, on the wire and behind it.
    if (queue.full()) m_machine.link(port).hold_receiver(true);
    // Until the EOI the PIC holds back further interrupts of this priority and below.
    m_machine.outportb(pc::kPicBase + pc::pic::COMMAND, pc::pic::EOI);
}

void Tap::send_on(ComPort port)
{
    Port& p = m_ports[index(port)];
    while (!p.to_send.empty() && m_machine.transmitter_room(port)) {
        m_machine.outportb(pc::base_of(port) + uart::THR, p.to_send.pop());
    }
    // Released at 2048 bytes and not at the first free slot, so that the receiver is not held and
    // let go for every byte.
    if (p.to_send.size() <= kQueueBytes / 2) m_machine.link(other(port)).hold_receiver(false);
}

pc::Nanoseconds Tap::refill_time(ComPort port) const
{
    if (m_ports[index(port)].to_send.empty() || m_machine.link(port).transmitter_blocked()) return pc::kNever;
    const pc::Uart8250& uart = m_machine.board().uart(port);
    // The larger margin wins: at 9600 bps 8N1 a character takes about 1.04 ms and is used, at
    // 115200 about 87 µs, so the 250 µs stand.
    return uart.tx_ends_at() - std::max(kRefillMargin, uart.char_time());
}

void Tap::run(const std::function<bool()>& stop, pc::Nanoseconds until)
{
    const auto waiting = [&] { return std::min({until, refill_time(ComPort::com1), refill_time(ComPort::com2)}); };
    for (;;) {
        follow_far_ends();
        send_on(ComPort::com1);
        send_on(ComPort::com2);
        // Tested after the sending, so even a `stop` that holds from the start gets one pass over
        // the queues.
        if (stop() || m_machine.clock().now() >= until) return;
        // Taken before the wait, so that its condition compares against the state this pass has
        // already dealt with.
        const std::uint64_t seen = m_machine.board().interrupts_run();
        const bool blocked[2] = {m_machine.link(ComPort::com1).transmitter_blocked(),
                                 m_machine.link(ComPort::com2).transmitter_blocked()};
        const pc::Nanoseconds due = waiting();
        m_machine.wait_until(
            [&] {
                // A change of blocked state must end the wait itself, since refill_time() gives no
                // time for a blocked line.
                return m_machine.board().interrupts_run() != seen || m_machine.clock().now() >= due ||
                       m_machine.link(ComPort::com1).transmitter_blocked() != blocked[0] ||
                       m_machine.link(ComPort::com2).transmitter_blocked() != blocked[1] || far_end_news() || stop();
            },
            due, pc::ArrivalWakes::paired);
    }
}

} // namespace app
