#pragma once
// Model of the master 8259A interrupt controller, as the BIOS leaves it:
// edge-triggered, vector base 0x08, fully nested priority (IRQ0 highest).
//
// Modelled: the mask register (IMR) at offset 1, the request (IRR) and
// in-service (ISR) registers, non-specific and specific end of interrupt,
// and OCW3's choice of IRR or ISR for reads of offset 0.
// Left out: re-initialisation (ICW1 to ICW4), rotation, special mask and
// poll modes and the cascaded slave. Such writes are ignored and counted in
// unmodelled_writes(), so a test can tell.
#include <cstdint>
#include <optional>

namespace pc {

namespace pic {
constexpr int COMMAND = 0, DATA = 1; // ports 0x20 and 0x21
constexpr std::uint8_t EOI = 0x20, SPECIFIC_EOI = 0x60;
constexpr std::uint8_t OCW3_MARK = 0x08, OCW3_READ_IRR = 0x02, OCW3_READ_ISR = 0x03;
constexpr std::uint8_t ICW1_MARK = 0x10;
constexpr int kVectorBase = 0x08;
constexpr std::uint8_t kBootMask = 0xB8; // IRQ 3, 4, 5 and 7 masked, as the BIOS leaves them
} // namespace pic

class Pic8259 {
public:
    std::uint8_t read(int offset) const;
    void write(int offset, std::uint8_t value);

    // The level of an input line; a rising edge raises its request, a falling
    // one withdraws a request not yet acknowledged.
    void set_irq(int line, bool level);
    // The highest-priority request that is unmasked and not blocked by one in service.
    std::optional<int> pending_irq() const;
    // The processor's acknowledge: the pending request moves to in-service,
    // and its vector is returned.
    int acknowledge();

    std::uint8_t imr() const { return m_imr; }
    std::uint8_t irr() const { return m_irr; }
    std::uint8_t isr() const { return m_isr; }
    int unmodelled_writes() const { return m_unmodelled_writes; }

private:
    std::uint8_t m_imr = pic::kBootMask; // changed by writes to offset 1
    std::uint8_t m_irr = 0;              // changed by set_irq() and acknowledge()
    std::uint8_t m_isr = 0;              // changed by acknowledge() and EOI commands
    std::uint8_t m_levels = 0;           // the input lines as last set
    bool m_read_isr = false;             // changed by OCW3
    int m_unmodelled_writes = 0;
};

} // namespace pc
