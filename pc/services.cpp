#include "pc/services.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/error.h"
#include "pc/machine.h"

namespace pc {

namespace {
Console& console()
{
    return Machine::current().console();
}
} // namespace

std::uint8_t inportb(std::uint16_t port)
{
    return Machine::current().inportb(port);
}

void outportb(std::uint16_t port, std::uint8_t value)
{
    Machine::current().outportb(port, value);
}

InterruptHandler getvect(int vector)
{
    return Machine::current().getvect(vector);
}

void setvect(int vector, InterruptHandler handler)
{
    Machine::current().setvect(vector, handler);
}

void disable()
{
    Machine::current().disable();
}

void enable()
{
    Machine::current().enable();
}

void clrscr()
{
    console().clrscr();
}

int printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (format[0] == '%' && format[1] == 'c' && format[2] == '\0') {
        // The RX terminal's one character a call, without the formatter.
        auto c = static_cast<std::uint8_t>(va_arg(args, int));
        va_end(args);
        console().print(c);
        return 1;
    }
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return n;
    if (static_cast<std::size_t>(n) < sizeof small) {
        console().print(std::string_view(small, static_cast<std::size_t>(n)));
        return n;
    }
    std::string large(static_cast<std::size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    console().print(std::string_view(large.data(), static_cast<std::size_t>(n)));
    return n;
}

void show_received(unsigned char byte, unsigned waiting)
{
    Machine::current().show_received(byte, waiting);
}

int getch()
{
    return Machine::current().getch();
}

int kbhit()
{
    return Machine::current().kbhit();
}

char* gets(char* buffer, std::size_t capacity)
{
    return console().standard_input().gets(buffer, capacity) ? buffer : nullptr;
}

int scanf(const char* format, std::uint16_t* value)
{
    StandardInput& in = console().standard_input();
    if (std::strcmp(format, "%d") == 0) return in.scan_decimal(value);
    if (format[0] == '%' && format[1] >= '1' && format[1] <= '9' && (format[2] == 'X' || format[2] == 'x') &&
        format[3] == '\0')
        return in.scan_hex(format[1] - '0', value);
    throw ProgrammingError(std::string("scanf: format \"") + format + "\" is not provided");
}

int getc(StandardInputStream)
{
    return console().standard_input().getc();
}

int feof(StandardInputStream)
{
    return console().standard_input().end_met();
}

int fflush(StandardInputStream)
{
    console().standard_input().discard();
    return 0;
}

void delay(unsigned milliseconds)
{
    Machine::current().delay(milliseconds);
}

Nanoseconds elapsed_ns()
{
    return Machine::current().elapsed_ns();
}

std::uint16_t preset_divisor()
{
    return Machine::current().preset_divisor();
}

void sound(unsigned /*frequency_hz*/)
{
    console().bell();
}

void nosound() {}

void gettime(time* t)
{
    read_local_time(t);
}

int rand()
{
    return Machine::current().rand();
}

} // namespace pc
