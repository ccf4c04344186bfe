#include "pc/board.h"

namespace pc {

Board::Board()
    : m_com1_mapping(m_bus.map(kCom1Base, 8, m_ports[index(ComPort::com1)])),
      m_com2_mapping(m_bus.map(kCom2Base, 8, m_ports[index(ComPort::com2)])),
      m_pic_mapping(m_bus.map(kPicBase, 2, m_pic_port))
{
    for (int i = 0; i < 8; ++i) m_cpu.setvect(pic::kVectorBase + i, InterruptHandler(end_of_interrupt, this));
}

void Board::end_of_interrupt(void* board)
{
    static_cast<Board*>(board)->m_pic.write(pic::COMMAND, pic::EOI);
}

void Board::raise_requests()
{
    for (ComPort port : {ComPort::com1, ComPort::com2}) m_pic.set_irq(irq_of(port), uart(port).irq());
}

std::uint8_t Board::inportb(std::uint16_t port, Nanoseconds now)
{
    std::uint8_t value = m_bus.read(port, now);
    raise_requests();
    return value;
}

void Board::outportb(std::uint16_t port, std::uint8_t value, Nanoseconds now)
{
    m_bus.write(port, value, now);
    raise_requests();
    run_interrupts();
}

void Board::enable()
{
    m_cpu.enable();
    run_interrupts();
}

void Board::receive(ComPort port, std::uint8_t byte, Nanoseconds at)
{
    uart(port).receive(byte, at);
    raise_requests();
    run_interrupts();
}

void Board::run_interrupts()
{
    while (m_cpu.interrupts_enabled() && m_pic.pending_irq()) {
        InterruptHandler routine = m_cpu.getvect(m_pic.acknowledge());
        m_cpu.disable();
        routine();
        m_cpu.enable();
        ++m_interrupts_run;
    }
}

} // namespace pc
