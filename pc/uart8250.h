#pragma once
// Register-level model of an 8250/16450 UART (no FIFO), as on COM1.
//
// Modelled: RBR/THR, IER, IIR with the chip's priority order, LCR with DLAB
// switching offsets 0 and 1 to the divisor latch, MCR, LSR (DR, OE, THRE,
// TEMT), MSR, SCR; the transmitter holding register feeding a shift register
// that takes one character time (start, data, parity and stop bits at
// 115200 / divisor bps) per byte; a receiver that accepts one byte per
// character time, where a byte arriving while DR is still set is an overrun
// (the older byte is lost, as on the chip).
// Left out: the FIFO of the 16550 (FCR writes are ignored and IIR bits 7-6
// read 0), MCR loopback mode (bit 4 is stored but the line stays connected),
// parity, framing and break errors (the line delivers whole bytes), and modem
// status inputs (MSR reads 0).
//
// Time is an input: the model never sleeps or reads a clock. Its owner tells
// it the time on every THR write and moves the transmitter on with
// tx_due()/tx_done() at tx_deadline(); received bytes come in through
// receive() no earlier than rx_ready_at().
#include <cstdint>
#include <optional>

#include "pc/clock.h"

namespace pc {

namespace uart {
// Offsets from the base port.
constexpr int RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4,
              LSR = 5, MSR = 6, SCR = 7;
constexpr std::uint8_t IER_RDA = 0x01, IER_THRE = 0x02, IER_RLS = 0x04, IER_MS = 0x08;
constexpr std::uint8_t IIR_NO_INTERRUPT = 0x01, IIR_RLS = 0x06, IIR_RDA = 0x04, IIR_THRE = 0x02,
                       IIR_MS = 0x00;
constexpr std::uint8_t LCR_WORD_LENGTH = 0x03, LCR_STOP_BITS = 0x04, LCR_PARITY_ENABLE = 0x08,
                       LCR_EVEN_PARITY = 0x10, LCR_STICK_PARITY = 0x20, LCR_BREAK = 0x40,
                       LCR_DLAB = 0x80;
constexpr std::uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08,
                       MCR_LOOP = 0x10;
constexpr std::uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr std::uint32_t kClockBps = 115200; // the PC's 1.8432 MHz crystal / 16
} // namespace uart

enum class Parity { None, Odd, Even, Mark, Space };

// Everything a line backend needs to set its far side up.
struct LineFormat {
    std::uint32_t speed_bps = 0; // 0: divisor 0, no usable speed; backends keep theirs
    int data_bits = 8;
    Parity parity = Parity::None;
    int stop_half_bits = 2; // 2: one stop bit, 3: one and a half, 4: two
    bool operator==(const LineFormat&) const = default;
};

// 115200 / divisor, rounded down; 0 for divisor 0.
std::uint32_t speed_bps(std::uint16_t divisor);
LineFormat format_from_lcr(std::uint8_t lcr, std::uint16_t divisor);
// Time of one character: start bit, data bits, parity bit, stop bits, at the
// divisor's rate. Divisor 0 counts as 65536, the slowest rate the latch
// counter gives, so time always moves on.
Nanoseconds char_time_ns(std::uint8_t lcr, std::uint16_t divisor);

class Uart8250 {
public:
    std::uint8_t read(int offset);
    void write(int offset, std::uint8_t value, Nanoseconds now);

    // When the byte in the shift register has been sent; kNever when idle.
    Nanoseconds tx_deadline() const { return m_tsr_busy ? m_tsr_done_at : kNever; }
    // The byte in the shift register, once its time has come.
    std::optional<std::uint8_t> tx_due(Nanoseconds now) const;
    // The line took the due byte at time `at`: the holding register moves on.
    void tx_done(Nanoseconds at);

    // Earliest time the receiver can take its next byte.
    Nanoseconds rx_ready_at() const { return m_rx_ready_at; }
    // A whole byte from the line, received at time `at`.
    void receive(std::uint8_t byte, Nanoseconds at);

    // The interrupt output as it reaches the PIC: OUT2 gates it.
    bool irq() const { return (iir() & uart::IIR_NO_INTERRUPT) == 0 && (m_mcr & uart::MCR_OUT2); }

    LineFormat format() const { return format_from_lcr(m_lcr, divisor()); }
    bool dtr() const { return m_mcr & uart::MCR_DTR; }
    bool rts() const { return m_mcr & uart::MCR_RTS; }
    // Counts every change of LCR, divisor or MCR, so the owner knows when to
    // hand the line its settings again.
    std::uint64_t settings_version() const { return m_settings_version; }

    // Register state for tests and the traffic log; reading these has no side effects.
    std::uint16_t divisor() const { return static_cast<std::uint16_t>(m_dlm << 8 | m_dll); }
    std::uint8_t lcr() const { return m_lcr; }
    std::uint8_t mcr() const { return m_mcr; }
    std::uint8_t ier() const { return m_ier; }
    std::uint8_t lsr() const;
    bool thr_empty() const { return !m_thr_full; }

private:
    std::uint8_t iir() const;
    bool dlab() const { return m_lcr & uart::LCR_DLAB; }
    Nanoseconds char_time() const { return char_time_ns(m_lcr, divisor()); }

    std::uint8_t m_rbr = 0;
    std::uint8_t m_thr = 0;
    std::uint8_t m_tsr = 0;
    std::uint8_t m_ier = 0;     // changed by writes to offset 1 with DLAB 0
    std::uint8_t m_lcr = 0;     // changed by writes to offset 3
    std::uint8_t m_mcr = 0;     // changed by writes to offset 4
    std::uint8_t m_scr = 0;     // changed by writes to offset 7
    std::uint8_t m_dll = 0x0C;  // changed by writes to offset 0 with DLAB 1; BIOS leaves 9600 bps
    std::uint8_t m_dlm = 0;     // changed by writes to offset 1 with DLAB 1
    bool m_data_ready = false;  // DR: set by receive(), cleared by reading RBR
    bool m_overrun = false;     // OE: set by receive() over an unread byte, cleared by reading LSR
    bool m_thr_full = false;    // THR written and not yet moved to the shift register
    Nanoseconds m_thr_loaded_at = 0; // when THR was written, so a late tx_done() starts it on time
    bool m_tsr_busy = false;    // the shift register is sending m_tsr
    Nanoseconds m_tsr_done_at = 0;
    // The THRE interrupt is its own flip-flop: set when THR empties (or IER
    // enables it while THR is empty), cleared by an IIR read that shows it or
    // by a THR write.
    bool m_thre_pending = false;
    Nanoseconds m_rx_ready_at = 0;
    std::uint64_t m_settings_version = 0;
};

} // namespace pc
