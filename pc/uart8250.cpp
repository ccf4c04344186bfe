#include "pc/uart8250.h"

#include <algorithm>

namespace pc {

using namespace uart;

std::uint32_t speed_bps(std::uint16_t divisor)
{
    return divisor == 0 ? 0 : kClockBps / divisor;
}

LineFormat format_from_lcr(std::uint8_t lcr, std::uint16_t divisor)
{
    LineFormat f;
    f.speed_bps = speed_bps(divisor);
    f.data_bits = 5 + (lcr & LCR_WORD_LENGTH);
    if (!(lcr & LCR_PARITY_ENABLE)) f.parity = Parity::None;
    else if (lcr & LCR_STICK_PARITY) f.parity = (lcr & LCR_EVEN_PARITY) ? Parity::Space : Parity::Mark;
    else f.parity = (lcr & LCR_EVEN_PARITY) ? Parity::Even : Parity::Odd;
    f.stop_half_bits = stop_half_bits_of(lcr & LCR_STOP_BITS, f.data_bits);
    return f;
}

std::uint8_t lcr_from_format(const LineFormat& format)
{
    auto lcr = static_cast<std::uint8_t>(std::clamp(format.data_bits, 5, 8) - 5);
    if (format.stop_half_bits > 2) lcr |= LCR_STOP_BITS;
    switch (format.parity) {
    case Parity::None: break;
    case Parity::Odd: lcr |= LCR_PARITY_ENABLE; break;
    case Parity::Even: lcr |= LCR_PARITY_ENABLE | LCR_EVEN_PARITY; break;
    case Parity::Mark: lcr |= LCR_PARITY_ENABLE | LCR_STICK_PARITY; break;
    case Parity::Space: lcr |= LCR_PARITY_ENABLE | LCR_STICK_PARITY | LCR_EVEN_PARITY; break;
    }
    return lcr;
}

std::uint16_t divisor_of(std::uint32_t speed_bps)
{
    if (speed_bps == 0 || kClockBps % speed_bps != 0) return 0;
    return static_cast<std::uint16_t>(kClockBps / speed_bps);
}

Nanoseconds char_time_ns(std::uint8_t lcr, std::uint16_t divisor)
{
    // Start bit, data bits, parity bit and stop bits, in half bits (one and a
    // half stop bits with five data bits), straight from the LCR's fields.
    int data_bits = 5 + (lcr & LCR_WORD_LENGTH);
    Nanoseconds half_bits =
        2 * (1 + data_bits + ((lcr & LCR_PARITY_ENABLE) ? 1 : 0)) + stop_half_bits_of(lcr & LCR_STOP_BITS, data_bits);
    Nanoseconds effective_divisor = divisor == 0 ? 65536 : divisor;
    return half_bits * effective_divisor * kSecond / (2 * Nanoseconds{kClockBps});
}

std::size_t Uart8250::tx_depth() const
{
    auto bytes = static_cast<std::size_t>((kTxFifoTime + char_time() - 1) / char_time());
    return std::clamp(bytes, kTxFifoLeast, m_tx_most);
}

std::uint8_t Uart8250::lsr() const
{
    std::uint8_t v = 0;
    if (m_data_ready) v |= LSR_DR;
    if (m_overrun) v |= LSR_OE;
    if (m_tx_count < tx_depth()) v |= LSR_THRE;
    if (m_tx_count == 0) v |= LSR_TEMT;
    return v;
}

std::uint8_t Uart8250::iir() const
{
    if ((m_ier & IER_RLS) && m_overrun) return IIR_RLS;
    if ((m_ier & IER_RDA) && m_data_ready) return IIR_RDA;
    if ((m_ier & IER_THRE) && m_thre_pending) return IIR_THRE;
    return IIR_NO_INTERRUPT; // no modem status inputs, so never IIR_MS
}

void Uart8250::advance(Nanoseconds now)
{
    std::size_t gone = 0;
    while (gone < m_tx_handed && m_tx[gone].at <= now) ++gone;
    if (gone == 0) return;
    if (m_tx_count >= tx_depth()) m_thre_pending = true;
    std::copy(m_tx.begin() + static_cast<std::ptrdiff_t>(gone), m_tx.begin() + static_cast<std::ptrdiff_t>(m_tx_count),
              m_tx.begin());
    m_tx_count -= gone;
    m_tx_handed -= gone;
}

std::uint8_t Uart8250::read(int offset, Nanoseconds now)
{
    advance(now);
    switch (offset) {
    case RBR:
        if (dlab()) return m_dll;
        m_data_ready = false;
        return m_rbr;
    case IER: return dlab() ? m_dlm : m_ier;
    case IIR: {
        std::uint8_t v = iir();
        if (v == IIR_THRE) m_thre_pending = false;
        return v;
    }
    case LCR: return m_lcr;
    case MCR: return m_mcr;
    case LSR: {
        std::uint8_t v = lsr();
        m_overrun = false;
        return v;
    }
    case MSR: return 0;
    case SCR: return m_scr;
    default: return 0xFF;
    }
}

void Uart8250::send(std::uint8_t byte, Nanoseconds now)
{
    m_thre_pending = false;
    if (m_tx_count >= tx_depth()) return; // lost, as a write to a full FIFO is
    Nanoseconds leaves = std::max(now, m_wire_free_at) + char_time();
    m_tx[m_tx_count++] = {byte, leaves};
    m_wire_free_at = leaves;
}

void Uart8250::write(int offset, std::uint8_t value, Nanoseconds now)
{
    advance(now);
    switch (offset) {
    case THR:
        if (dlab()) {
            m_dll = value;
            settings_changed();
            return;
        }
        send(value, now);
        return;
    case IER:
        if (dlab()) {
            m_dlm = value;
            settings_changed();
            return;
        }
        m_ier = value & 0x0F;
        if ((m_ier & IER_THRE) && m_tx_count < tx_depth()) m_thre_pending = true;
        return;
    case FCR: return; // the receive FIFO is not modelled
    case LCR:
        m_lcr = value;
        settings_changed();
        return;
    case MCR:
        m_mcr = value & 0x1F;
        settings_changed();
        return;
    case SCR: m_scr = value; return;
    default: return; // LSR and MSR are read-only
    }
}

void Uart8250::settings_changed()
{
    ++m_settings_version;
    m_char_time = char_time_ns(m_lcr, divisor());
}

std::span<const TimedByte> Uart8250::tx_waiting() const
{
    return {m_tx.data() + m_tx_handed, m_tx_count - m_tx_handed};
}

bool Uart8250::tx_room(Nanoseconds now) const
{
    std::size_t gone = 0;
    while (gone < m_tx_handed && m_tx[gone].at <= now) ++gone;
    return m_tx_count - gone < tx_depth();
}

void Uart8250::tx_handed(std::size_t count)
{
    m_tx_handed = std::min(m_tx_count, m_tx_handed + count);
}

void Uart8250::tx_resume(Nanoseconds now)
{
    if (m_tx_handed == m_tx_count) return;
    Nanoseconds starts = m_tx[m_tx_handed].at - char_time();
    if (now <= starts) return;
    Nanoseconds late = now - starts;
    for (std::size_t i = m_tx_handed; i < m_tx_count; ++i) m_tx[i].at += late;
    m_wire_free_at += late;
}

void Uart8250::receive(std::uint8_t byte, Nanoseconds at)
{
    if (m_data_ready) m_overrun = true;
    m_rbr = byte;
    m_data_ready = true;
    m_rx_ready_at = std::max(at, m_rx_ready_at) + char_time();
}

} // namespace pc
