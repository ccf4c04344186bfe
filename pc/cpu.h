#pragma once
// The processor's side of interrupts: the vector table and the interrupt
// flag (cli/sti). Interrupts are taken only where the machine runs them (see
// pc/board.h), never while the flag is clear, and a routine runs with the
// flag clear, as the processor's interrupt entry leaves it.
#include <array>

namespace pc {

// What a vector holds: a routine, as the far pointer of DOS. A plain
// function (the program's com_handler) converts to it; the machine's own
// routines carry the device they act on.
class InterruptHandler {
public:
    InterruptHandler() = default;
    InterruptHandler(void (*routine)()) : m_plain(routine) {} // NOLINT: the program's setvect(v, com_handler)
    InterruptHandler(void (*routine)(void*), void* context) : m_bound(routine), m_context(context) {}

    void operator()() const
    {
        if (m_plain) m_plain();
        else if (m_bound) m_bound(m_context);
    }
    bool operator==(const InterruptHandler&) const = default;

private:
    void (*m_plain)() = nullptr;
    void (*m_bound)(void*) = nullptr;
    void* m_context = nullptr;
};

class Cpu {
public:
    InterruptHandler getvect(int vector) const { return m_vectors[vector & 0xFF]; }
    void setvect(int vector, InterruptHandler handler) { m_vectors[vector & 0xFF] = handler; }

    // cli and sti. Nested disables collapse into one, as the flag does on the chip.
    void disable() { m_interrupts_enabled = false; }
    void enable() { m_interrupts_enabled = true; }
    bool interrupts_enabled() const { return m_interrupts_enabled; }

private:
    std::array<InterruptHandler, 256> m_vectors{}; // an empty vector does nothing, as an IRET would
    bool m_interrupts_enabled = true;
};

} // namespace pc
