#include "serial/com.h"

#include "pc/run_globals.h"
#include "platform/platform.h"

namespace scopetest {

namespace {

constexpr std::uint16_t COM1 = 0x3F8;
constexpr std::uint16_t RBR = COM1 + 0, THR = COM1 + 0, DLL = COM1 + 0;
constexpr std::uint16_t IER = COM1 + 1, DLM = COM1 + 1;
constexpr std::uint16_t IIR = COM1 + 2, LCR = COM1 + 3, MCR = COM1 + 4, LSR = COM1 + 5, MSR = COM1 + 6;
constexpr std::uint16_t PIC_COMMAND = 0x20, PIC_MASK = 0x21;
constexpr std::uint8_t EOI = 0x20;
constexpr std::uint8_t IRQ4_MASK_BIT = 0x10;
constexpr std::uint8_t DLAB = 0x80, THRE = 0x20;
constexpr std::uint8_t IER_RECEIVED_DATA = 0x01;
constexpr std::uint8_t MCR_DTR_RTS_OUT2 = 0x0B;

thread_local pc::InterruptHandler old_handler;
thread_local int mask;
thread_local int line;

char* next_in_ring(char* p)
{
    ++p;
    return p == buffer + sizeof buffer ? buffer : p;
}

} // namespace

thread_local char buffer[512];
thread_local std::atomic<char*> i_put{buffer};
thread_local std::atomic<char*> i_get{buffer};
thread_local std::uint16_t baud;

namespace {
// Each run's own, when a thread serves several in turn.
const pc::RunGlobal kept_old_handler{"old_handler", [] { return &old_handler; }};
const pc::RunGlobal kept_mask{"mask", [] { return &mask; }};
const pc::RunGlobal kept_line{"line", [] { return &line; }};
const pc::RunGlobal kept_buffer{"buffer", [] { return &buffer; }};
const pc::RunGlobal kept_i_put{"i_put", [] { return &i_put; }};
const pc::RunGlobal kept_i_get{"i_get", [] { return &i_get; }};
const pc::RunGlobal kept_baud{"baud", [] { return &baud; }};
} // namespace

void com_open()
{
    old_handler = getvect(COM1_VECTOR);
    i_get.store(buffer);
    i_put.store(buffer);
    std::memset(buffer, 0, sizeof buffer);
    baud = BAUD_AT_START;
    line = 3;
    outportb(IER, 0);
    (void)inportb(LSR);
    (void)inportb(MSR);
    (void)inportb(IIR);
    (void)inportb(RBR);
    set_divisor();
    outportb(LCR, static_cast<std::uint8_t>(line));
    outportb(MCR, MCR_DTR_RTS_OUT2);
    outportb(IER, IER_RECEIVED_DATA);
    disable();
    setvect(COM1_VECTOR, com_handler);
    enable();
    mask = inportb(PIC_MASK);
    mask &= ~IRQ4_MASK_BIT;
    outportb(PIC_MASK, static_cast<std::uint8_t>(mask));
}

void set_divisor()
{
    // The receive routine must not read port 0x3F8 while it is the latch.
    disable();
    outportb(LCR, inportb(LCR) | DLAB);
    outportb(DLM, static_cast<std::uint8_t>(baud >> 8));
    outportb(DLL, static_cast<std::uint8_t>(baud & 0xFF));
    outportb(LCR, inportb(LCR) & 0x7F);
    enable();
}

void com_handler()
{
    char c = static_cast<char>(inportb(RBR));
    char* put = i_put.load(std::memory_order_relaxed);
    char* next = next_in_ring(put);
    // A full ring keeps the 511 bytes it holds and drops the new one; the
    // bytes are stored before the new write position is published.
    if (next != i_get.load(std::memory_order_acquire)) {
        *put = c;
        i_put.store(next, std::memory_order_release);
    }
    outportb(PIC_COMMAND, EOI);
}

void trans(int c)
{
    while (!(inportb(LSR) & THRE)) {
    }
    outportb(THR, static_cast<std::uint8_t>(c & 0xFF));
}

int readchr(char* c)
{
    char* get = i_get.load(std::memory_order_relaxed);
    if (get == i_put.load(std::memory_order_acquire)) return -1;
    *c = *get;
    i_get.store(next_in_ring(get), std::memory_order_release);
    return 0;
}

void flush_rx()
{
    i_get.store(i_put.load(std::memory_order_acquire), std::memory_order_release);
}

void com_close()
{
    outportb(IER, 0);
    disable();
    setvect(COM1_VECTOR, old_handler);
    mask = inportb(PIC_MASK);
    mask |= IRQ4_MASK_BIT;
    outportb(PIC_MASK, static_cast<std::uint8_t>(mask));
    enable();
}

} // namespace scopetest
