#pragma once
// A tap's foreground, in the program's place: it joins COM1's line (the
// device side) and COM2's (the application side), so that what either
// side sends reaches the other at the line's speed.
//
// Both UARTs are set to the speed asked for, 8N1, DTR and RTS on (as any
// program's open of a port leaves them), with their receive interrupts on
// (IRQ4 and IRQ3). Each port's routine takes its byte from RBR at once (the
// UART holds one, so the receiver never overruns) into a queue for the
// other port. Between the machine's waits, each queue goes to its port's
// THR as the FIFO has room; the waits take the wires' bytes two at a time
// (pc/read_schedule.h), so that a byte goes on a character or two after it
// came, and wake when a FIFO that a queue waits for is nearly empty. A
// queue that fills (its line takes no more: a far end that does not read)
// holds the other port's receiver until it has drained to half: the bytes
// wait on that wire and then in its line's kernel, as a far end faster
// than its line is held back, and nothing is lost. Two quiet lines make no
// wake-up.
//
// Where a line tells what its far end set (a pseudo-terminal whose program
// set a speed: pc/line/pty.h), both UARTs follow it, and so both lines: a
// speed the UART's clock divides exactly, with its data bits, parity and
// stop bits. What was followed, or could not be, is told.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "pc/board.h"
#include "pc/machine.h"

namespace app {

class Tap {
public:
    // Each queue's room, in bytes: a wire's worth.
    static constexpr std::size_t kQueueBytes = 4096;

    // What a far end set, where the ports were not so already: the port
    // whose line told it, the format, and whether both ports took it (a
    // speed the UART cannot have they do not).
    using Followed = std::function<void(pc::ComPort by, const pc::LineFormat& format, bool taken)>;

    // Sets both ports to `divisor`'s speed and installs their routines.
    Tap(pc::Machine& machine, std::uint16_t divisor, Followed followed = {});
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;
    // Both ports' interrupts off again, and the vectors as they were.
    ~Tap();

    // Sends each side's bytes on to the other until `stop` holds after a
    // wait, or `until`. Throws pc::RunEnded once an ending is posted.
    void run(const std::function<bool()>& stop, pc::Nanoseconds until);

private:
    // Bytes received on one port, in order, for the other's THR.
    class Queue {
    public:
        bool empty() const { return m_count == 0; }
        bool full() const { return m_count == kQueueBytes; }
        std::size_t size() const { return m_count; }
        void push(std::uint8_t byte);
        std::uint8_t pop();

    private:
        std::array<std::uint8_t, kQueueBytes> m_bytes{};
        std::size_t m_head = 0, m_count = 0;
    };
    struct Port {
        pc::InterruptHandler old_routine;
        Queue to_send;                         // what the other port received, for this port's THR
        std::optional<pc::LineFormat> far_end; // what its line's far end set, as last followed
    };

    static constexpr std::size_t index(pc::ComPort port) { return static_cast<std::size_t>(port); }
    static constexpr pc::ComPort other(pc::ComPort port)
    {
        return port == pc::ComPort::com1 ? pc::ComPort::com2 : pc::ComPort::com1;
    }
    template <pc::ComPort port> static void received(void* tap);
    void take(pc::ComPort port);
    void send_on(pc::ComPort port);
    // Both ports at a divisor's speed and an LCR's format.
    void set_ports(std::uint16_t divisor, std::uint8_t lcr);
    // Whether a line tells of a far end's setting not followed yet; and follows each.
    bool far_end_news() const;
    void follow_far_ends();
    // When a port's THR next takes what its queue holds, by time alone:
    // its FIFO nearly empty; kNever when nothing waits, or while its line
    // takes nothing (a wait then watches the line).
    pc::Nanoseconds refill_time(pc::ComPort port) const;

    pc::Machine& m_machine;
    Followed m_followed;
    Port m_ports[2];
};

} // namespace app
