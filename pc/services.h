#pragma once
// The platform as the program's code calls it: the services of the DOS PC,
// with their DOS names and behaviour, reached on the current stand-in PC.
//
// Names that clash with the C library (printf, scanf, gets, getc, fflush,
// rand, time) live here in namespace pc; the program takes them in with
// using-declarations, so its calls read as written for DOS.
#include <cstddef>
#include <cstdint>

#include "pc/clock.h"
#include "pc/cpu.h"

namespace pc {

// Ports, vectors and the interrupt flag.
std::uint8_t inportb(std::uint16_t port);
void outportb(std::uint16_t port, std::uint8_t value);
InterruptHandler getvect(int vector);
void setvect(int vector, InterruptHandler handler);
void disable();
void enable();

// The screen: output is shown at once (before the program next waits).
void clrscr();
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The RX terminal's byte, taken from the ring with `waiting` bytes behind
// it there: shown as printf("%c") shows it, or in the view the operator
// chose (hex, or RTU frames with their times).
void show_received(unsigned char byte, unsigned waiting);

// The keyboard: getch waits for a key and does not echo it; a key without a
// character code gives 0, then its scan code. kbhit tells whether a key waits.
int getch();
int kbhit();

// Standard input, line-buffered and echoed. gets stores the rest of the
// current line without its end, never more than the array holds (the
// characters beyond are dropped); nullptr at end of input before any
// character. scanf takes the formats "%d" and "%2X" into a 16-bit variable.
// getc, feof and fflush take only stdin; feof, as in C, is true once a
// read has met the end of input.
char* gets(char* buffer, std::size_t capacity);
template <std::size_t N> char* gets(char (&buffer)[N])
{
    return gets(buffer, N);
}
template <std::size_t N> char* gets(unsigned char (&buffer)[N])
{
    return gets(reinterpret_cast<char*>(buffer), N);
}
int scanf(const char* format, std::uint16_t* value);
// The program's stdin; a type of its own, so these never meet the C library's.
struct StandardInputStream {};
int getc(StandardInputStream stream);
int feof(StandardInputStream stream);
int fflush(StandardInputStream stream);

// Time, sound, chance.
void delay(unsigned milliseconds);
// Nanoseconds on the machine's clock since it started (a test's wall time).
Nanoseconds elapsed_ns();
void sound(unsigned frequency_hz); // the terminal's bell stands in for the speaker
void nosound();
void gettime(time* t);
int rand();

// The divisor the operator asked for before the program started (the
// command line's --baud), for the program to set as its baud-rate screen
// would; 0 when none was asked.
std::uint16_t preset_divisor();

} // namespace pc
