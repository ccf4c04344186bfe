#include "pc/cpu.h"

#include "pc/pic8259.h"
#include "pc/services.h"

namespace pc {

namespace {
void ignore_interrupt() {}
} // namespace

Cpu::Cpu()
{
    for (auto& v : m_vectors) v.store(ignore_interrupt);
    for (int i = 0; i < 8; ++i) m_vectors[pic::kVectorBase + i].store(default_irq_handler);
}

void Cpu::disable()
{
    if (m_disabled) return;
    m_interrupt_lock.lock();
    m_disabled = true;
}

void Cpu::enable()
{
    if (!m_disabled) return;
    m_disabled = false;
    m_interrupt_lock.unlock();
}

void default_irq_handler()
{
    outportb(0x20, pic::EOI);
}

} // namespace pc
