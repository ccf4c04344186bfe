#pragma once
// Register-level model of COM1's UART: an 8250/16450 as the program drives
// it, with a transmit FIFO in front of the shift register.
//
// Modelled: RBR/THR, IER, IIR with the chip's priority order, LCR with DLAB
// switching offsets 0 and 1 to the divisor latch, MCR, LSR (DR, OE, THRE,
// TEMT), MSR, SCR. Bytes written to THR are sent back to back, one
// character time each (start, data, parity and stop bits at 115200 / divisor
// bps); each is given the time it will have left the shift register when it
// is written. A receiver takes one byte per character time; a byte arriving
// while DR is still set is an overrun (the older byte is lost, as on the
// chip).
//
// Departures from the chip, for the transmit side:
//  - The FIFO holds 16 bytes or 4 ms of the line's time, whichever is more
//    (47 bytes at 115200 bps): what a 16550's FIFO, a USB adapter's buffer
//    and the kernel's tty queue together let a real port run ahead of its
//    wire. So a wait of the machine refills it with many bytes at once.
//    Its owner may hold it to fewer (16 at the least): a line with no wire
//    of its own sees the bytes as soon as they are handed over.
//  - THRE (LSR bit 5) means "the FIFO has room", not "it is empty": the
//    program sends one byte per THRE it sees and so keeps the FIFO filled;
//    a real 16550's THRE would stay clear until the FIFO had drained.
// A write to a full FIFO is lost, as on the chip.
// Left out: the receive FIFO and FCR (writes are ignored, IIR bits 7-6 read
// 0), MCR loopback mode (bit 4 is stored but the line stays connected),
// parity, framing and break errors (lines deliver whole bytes), and modem
// status inputs (MSR reads 0).
//
// Time is an input: the model never sleeps or reads a clock. Every register
// access is given the time, and the owner hands the bytes waiting in the
// FIFO to the line (tx_waiting(), tx_handed()) and passes received bytes in
// through receive() no earlier than rx_ready_at().
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "pc/clock.h"
#include "pc/line_format.h"

namespace pc {

namespace uart {
// Offsets from the base port.
constexpr int RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6,
              SCR = 7;
constexpr std::uint8_t IER_RDA = 0x01, IER_THRE = 0x02, IER_RLS = 0x04, IER_MS = 0x08;
constexpr std::uint8_t IIR_NO_INTERRUPT = 0x01, IIR_RLS = 0x06, IIR_RDA = 0x04, IIR_THRE = 0x02, IIR_MS = 0x00;
constexpr std::uint8_t LCR_WORD_LENGTH = 0x03, LCR_STOP_BITS = 0x04, LCR_PARITY_ENABLE = 0x08, LCR_EVEN_PARITY = 0x10,
                       LCR_STICK_PARITY = 0x20, LCR_BREAK = 0x40, LCR_DLAB = 0x80;
constexpr std::uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08, MCR_LOOP = 0x10;
constexpr std::uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr std::uint32_t kClockBps = 115200;                // the PC's 1.8432 MHz crystal / 16
constexpr std::size_t kTxFifoLeast = 16, kTxFifoMost = 64; // bytes
constexpr Nanoseconds kTxFifoTime = 4 * kMillisecond;
constexpr std::uint8_t kResetDivisor = 0x0C; // what the BIOS leaves in the latch: 9600 bps
} // namespace uart

// The line speed of a divisor: 115200 / divisor, rounded down; 0 for divisor 0.
std::uint32_t speed_bps(std::uint16_t divisor);
LineFormat format_from_lcr(std::uint8_t lcr, std::uint16_t divisor);
// The LCR of a format's data bits, parity and stop bits (DLAB and break clear).
std::uint8_t lcr_from_format(const LineFormat& format);
// The divisor of a speed the UART's clock divides exactly; 0 for one it does not.
std::uint16_t divisor_of(std::uint32_t speed_bps);
// Time of one character: start bit, data bits, parity bit, stop bits, at the
// divisor's rate. Divisor 0 counts as 65536, the slowest rate the latch
// counter gives, so time always moves on.
Nanoseconds char_time_ns(std::uint8_t lcr, std::uint16_t divisor);

class Uart8250 {
public:
    std::uint8_t read(int offset, Nanoseconds now);
    void write(int offset, std::uint8_t value, Nanoseconds now);

    // Bytes in the transmit FIFO that the line has not taken yet, oldest
    // first, each with the time it leaves the shift register.
    std::span<const TimedByte> tx_waiting() const;
    // The line took the first `count` of tx_waiting(). A byte leaves the
    // FIFO once it was taken and its time has come.
    void tx_handed(std::size_t count);
    // The line could not take the bytes at their times (its buffer was
    // full) and takes them now: the waiting bytes are sent from `now` on.
    void tx_resume(Nanoseconds now);
    // When the last byte written will have left the shift register; the
    // transmitter is idle from then on.
    Nanoseconds tx_ends_at() const { return m_wire_free_at; }
    std::size_t tx_queued() const { return m_tx_count; }
    // How many bytes the FIFO holds at the present speed, and the time they
    // take on the wire: how far the port may run ahead of its line.
    std::size_t tx_depth() const;
    // Holds the FIFO to at most `bytes` (from kTxFifoLeast to kTxFifoMost).
    void limit_tx_depth(std::size_t bytes) { m_tx_most = std::clamp(bytes, uart::kTxFifoLeast, uart::kTxFifoMost); }
    Nanoseconds fifo_time() const { return static_cast<Nanoseconds>(tx_depth()) * char_time(); }
    // Whether THR could take a byte at `now` (what LSR's THRE would say).
    bool tx_room(Nanoseconds now) const;

    // Earliest time the receiver can take its next byte.
    Nanoseconds rx_ready_at() const { return m_rx_ready_at; }
    // A whole byte from the line, received at time `at`.
    void receive(std::uint8_t byte, Nanoseconds at);

    // The interrupt output as it reaches the PIC: OUT2 gates it.
    bool irq() const { return (iir() & uart::IIR_NO_INTERRUPT) == 0 && (m_mcr & uart::MCR_OUT2); }

    LineFormat format() const { return format_from_lcr(m_lcr, divisor()); }
    Nanoseconds char_time() const { return m_char_time; }
    bool dtr() const { return m_mcr & uart::MCR_DTR; }
    bool rts() const { return m_mcr & uart::MCR_RTS; }
    // Counts every change of LCR, divisor or MCR, so the owner knows when to
    // hand the line its settings again.
    std::uint64_t settings_version() const { return m_settings_version; }

    // Register state for tests and the owner; reading these has no side effects.
    std::uint16_t divisor() const { return static_cast<std::uint16_t>(m_dlm << 8 | m_dll); }
    std::uint8_t lcr() const { return m_lcr; }
    std::uint8_t mcr() const { return m_mcr; }
    std::uint8_t ier() const { return m_ier; }

private:
    std::uint8_t iir() const;
    std::uint8_t lsr() const;
    bool dlab() const { return m_lcr & uart::LCR_DLAB; }
    void advance(Nanoseconds now);
    void send(std::uint8_t byte, Nanoseconds now);
    void settings_changed();

    std::uint8_t m_rbr = 0;
    std::uint8_t m_ier = 0;                   // changed by writes to offset 1 with DLAB 0
    std::uint8_t m_lcr = 0;                   // changed by writes to offset 3
    std::uint8_t m_mcr = 0;                   // changed by writes to offset 4
    std::uint8_t m_scr = 0;                   // changed by writes to offset 7
    std::uint8_t m_dll = uart::kResetDivisor; // changed by writes to offset 0 with DLAB 1
    std::uint8_t m_dlm = 0;                   // changed by writes to offset 1 with DLAB 1
    bool m_data_ready = false;                // DR: set by receive(), cleared by reading RBR
    bool m_overrun = false;                   // OE: set by receive() over an unread byte, cleared by reading LSR
    // The transmit FIFO, oldest first: the first m_tx_handed bytes are with
    // the line, the rest wait for it. Changed by THR writes, tx_handed() and
    // advance() (at each register access).
    std::array<TimedByte, uart::kTxFifoMost> m_tx{};
    std::size_t m_tx_count = 0;
    std::size_t m_tx_handed = 0;
    Nanoseconds m_wire_free_at = 0; // when the last byte written leaves the shift register
    // The THRE interrupt is its own flip-flop: set when the FIFO gets room
    // (or IER enables it while there is room), cleared by an IIR read that
    // shows it or by a THR write.
    bool m_thre_pending = false;
    Nanoseconds m_rx_ready_at = 0;
    std::size_t m_tx_most = uart::kTxFifoMost; // the owner's limit on the FIFO's depth
    std::uint64_t m_settings_version = 0;
    // char_time_ns(LCR, divisor), worked out again by every write that
    // changes either, as the chip's baud generator is set by them.
    Nanoseconds m_char_time = char_time_ns(0, uart::kResetDivisor);
};

} // namespace pc
