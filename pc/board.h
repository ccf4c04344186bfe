#pragma once
// The PC's hardware as the program sees it: the port bus with the two
// serial ports' UARTs, COM1 at 0x3F8 on IRQ4 and COM2 at 0x2F8 on IRQ3, and
// the master 8259A at 0x20, and the processor's vectors and interrupt flag.
// No threads and no clock of its own: every access comes with the time,
// from the machine.
//
// Interrupts are taken where a processor would take them, between two of
// the program's steps: after a byte reaches a receiver, after a port write
// (which may unmask a pending request or end one in service) and after
// sti. Each is one routine run on the vector the PIC gives, with the
// interrupt flag clear while it runs. The board installs its own default
// routine on the hardware vectors 0x08 to 0x0F, as the BIOS does: it ends
// the interrupt at the PIC and returns.
#include <cstdint>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/pic8259.h"
#include "pc/port_bus.h"
#include "pc/uart8250.h"

namespace pc {

// The board's serial ports. COM1 is the program's; COM2 is a tap's second line.
enum class ComPort { com1, com2 };

constexpr std::uint16_t kCom1Base = 0x3F8;
constexpr std::uint16_t kCom2Base = 0x2F8;
constexpr std::uint16_t kPicBase = 0x20;
constexpr int kCom1Irq = 4;
constexpr int kCom2Irq = 3;
constexpr int kCom1Vector = pic::kVectorBase + kCom1Irq; // 0x0C
constexpr int kCom2Vector = pic::kVectorBase + kCom2Irq; // 0x0B

constexpr std::uint16_t base_of(ComPort port)
{
    return port == ComPort::com1 ? kCom1Base : kCom2Base;
}
constexpr int irq_of(ComPort port)
{
    return port == ComPort::com1 ? kCom1Irq : kCom2Irq;
}
constexpr int vector_of(ComPort port)
{
    return pic::kVectorBase + irq_of(port);
}

class Board {
public:
    Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    std::uint8_t inportb(std::uint16_t port, Nanoseconds now);
    void outportb(std::uint16_t port, std::uint8_t value, Nanoseconds now);
    void disable() { m_cpu.disable(); }
    void enable();

    // A byte from a port's line reaches its receiver at time `at`; its
    // interrupt routine runs at once if the program lets it.
    void receive(ComPort port, std::uint8_t byte, Nanoseconds at);

    Cpu& cpu() { return m_cpu; }
    const Cpu& cpu() const { return m_cpu; }
    Uart8250& uart(ComPort port = ComPort::com1) { return m_ports[index(port)].uart; }
    const Uart8250& uart(ComPort port = ComPort::com1) const { return m_ports[index(port)].uart; }
    const Pic8259& pic() const { return m_pic; }
    // Interrupt routines run so far.
    std::uint64_t interrupts_run() const { return m_interrupts_run; }
    // One hook sees every port access (tests).
    void set_port_trace(PortBus::Trace trace) { m_bus.set_trace(std::move(trace)); }

private:
    class UartPort final : public PortDevice {
    public:
        std::uint8_t read(std::uint16_t offset, Nanoseconds now) override { return uart.read(offset, now); }
        void write(std::uint16_t offset, std::uint8_t value, Nanoseconds now) override
        {
            uart.write(offset, value, now);
        }
        Uart8250 uart;
    };
    class PicPort final : public PortDevice {
    public:
        explicit PicPort(Pic8259& pic) : m_pic(pic) {}
        std::uint8_t read(std::uint16_t offset, Nanoseconds) override { return m_pic.read(offset); }
        void write(std::uint16_t offset, std::uint8_t value, Nanoseconds) override { m_pic.write(offset, value); }

    private:
        Pic8259& m_pic;
    };

    static constexpr std::size_t index(ComPort port) { return static_cast<std::size_t>(port); }
    static void end_of_interrupt(void* board);
    // The UARTs' interrupt outputs to the PIC's inputs.
    void raise_requests();
    void run_interrupts();

    Cpu m_cpu;
    UartPort m_ports[2];
    Pic8259 m_pic;
    PortBus m_bus;
    PicPort m_pic_port{m_pic};
    PortBus::Mapping m_com1_mapping;
    PortBus::Mapping m_com2_mapping;
    PortBus::Mapping m_pic_mapping;
    std::uint64_t m_interrupts_run = 0;
};

} // namespace pc
