#pragma once
// The processor's side of interrupts: the vector table and the interrupt
// flag. The flag is one mutex: disable() takes it for the foreground, and the
// I/O thread takes it for as long as it runs an interrupt routine, so a
// routine never runs inside the foreground's disable() .. enable() window.
// Lock order: this lock before any device lock, never the other way round.
#include <array>
#include <atomic>
#include <mutex>

namespace pc {

using InterruptHandler = void (*)();

class Cpu {
public:
    Cpu();

    InterruptHandler getvect(int vector) const { return m_vectors[vector & 0xFF].load(); }
    void setvect(int vector, InterruptHandler handler) { m_vectors[vector & 0xFF].store(handler); }

    // The foreground's cli and sti. Nested disables collapse into one, as the
    // flag does on the chip; enable() with interrupts on is harmless.
    void disable();
    void enable();

    // Held by the I/O thread while it delivers an interrupt.
    std::mutex& interrupt_lock() { return m_interrupt_lock; }

private:
    std::array<std::atomic<InterruptHandler>, 256> m_vectors;
    std::mutex m_interrupt_lock;
    bool m_disabled = false; // touched only by the foreground
};

// What the BIOS leaves on the hardware interrupt vectors: acknowledge the
// controller and return.
void default_irq_handler();

} // namespace pc
