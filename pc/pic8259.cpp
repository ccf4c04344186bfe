#include "pc/pic8259.h"

#include <bit>

namespace pc {

using namespace pic;

std::uint8_t Pic8259::read(int offset) const
{
    if (offset == DATA) return m_imr;
    return m_read_isr ? m_isr : m_irr;
}

void Pic8259::write(int offset, std::uint8_t value)
{
    if (offset == DATA) {
        m_imr = value;
        return;
    }
    if (value & ICW1_MARK) {
        ++m_unmodelled_writes;
    } else if ((value & 0x18) == OCW3_MARK) {
        if ((value & 0x03) == OCW3_READ_IRR) m_read_isr = false;
        if ((value & 0x03) == OCW3_READ_ISR) m_read_isr = true;
    } else if (value == EOI) {
        m_isr = static_cast<std::uint8_t>(m_isr & (m_isr - 1)); // the highest priority in service ends
    } else if ((value & 0xF8) == SPECIFIC_EOI) {
        m_isr = static_cast<std::uint8_t>(m_isr & ~(1 << (value & 7)));
    } else {
        ++m_unmodelled_writes;
    }
}

void Pic8259::set_irq(int line, bool level)
{
    auto bit = static_cast<std::uint8_t>(1 << line);
    bool was = m_levels & bit;
    if (level && !was) m_irr |= bit;
    if (!level) m_irr = static_cast<std::uint8_t>(m_irr & ~bit);
    m_levels = level ? (m_levels | bit) : static_cast<std::uint8_t>(m_levels & ~bit);
}

std::optional<int> Pic8259::pending_irq() const
{
    // Fully nested: a request counts only above the highest priority in
    // service (the lowest bit set in ISR); IRQ0 is the highest.
    unsigned asking = m_irr & ~m_imr & 0xFFu;
    if (m_isr) asking &= (m_isr & -m_isr) - 1u;
    // The bit above the eight lines stands for "none", so the scan never
    // sees zero: clang 14 turned the form with a separate zero test into a
    // branch-free BSF whose zero input left stale bits in the result, and
    // an empty controller then read as asking (the board ran its default
    // routine for ever).
    int line = std::countr_zero(asking | 0x100u);
    if (line == 8) return std::nullopt;
    return line;
}

int Pic8259::acknowledge()
{
    std::optional<int> line = pending_irq();
    if (!line) return kVectorBase + 7; // a spurious interrupt reads as IRQ 7
    auto bit = static_cast<std::uint8_t>(1 << *line);
    m_irr = static_cast<std::uint8_t>(m_irr & ~bit);
    m_isr |= bit;
    return kVectorBase + *line;
}

} // namespace pc
