#pragma once
// The COM1 driver: the UART and IRQ4 set up at start and put back at the
// end, received bytes taken by an interrupt routine into a 512-byte ring,
// bytes sent by polling the transmitter.
#include <atomic>
#include <cstdint>

namespace scopetest {

// The receive ring. com_handler is the only writer of i_put and of the bytes
// of buffer, the foreground the only writer of i_get. Empty when the two are
// equal, so it holds at most 511 unread bytes.
//
// The program's globals are its thread's (thread_local): a run of the
// program is a thread, and a rack runs many side by side in one process,
// each with its own port, ring and speed, as each would have its own PC.
extern thread_local char buffer[512];
extern thread_local std::atomic<char*> i_put;
extern thread_local std::atomic<char*> i_get;

// The divisor in force: the line runs at 115200 / baud bps; BAUD_AT_START
// (9600 bps) from com_open until the baud-rate screen changes it.
extern thread_local std::uint16_t baud;
inline constexpr std::uint16_t BAUD_AT_START = 12;

void com_open();
void com_close();
void set_divisor();
void com_handler();
void trans(int c);
int readchr(char* c);
void flush_rx();

} // namespace scopetest
