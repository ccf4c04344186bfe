#include "serial/baud_rate.h"

#include "platform/platform.h"
#include "program/screens.h"
#include "serial/com.h"

namespace scopetest {

void preset_baud()
{
    std::uint16_t divisor = preset_divisor();
    if (divisor == 0 || divisor == baud) return;
    baud = divisor;
    set_divisor();
}

void baud_rate()
{
    std::uint16_t rate;
    clrscr();
    rate = static_cast<std::uint16_t>(115200L / baud);
    if (baud == 1) printf("  Baud Rate (Current = 115200 bps)");
    else printf("  Baud Rate (Current = %.6u bps)", static_cast<unsigned>(rate));
    printf("\n------------------------------------");
    printf("\n       115200 bps -- bit 1");
    printf("\n        57600 bps -- hit 2");
    printf("\n        38400 bps -- hit 3");
    printf("\n        19200 bps -- hit 4");
    printf("\n        14400 bps -- hit 5");
    printf("\n         9600 bps -- hit 6");
    printf("\n         4800 bps -- hit 7");
    printf("\n         2400 bps -- hit 8");
    printf("\n         1200 bps -- hit 9");
    printf("\n      No Change   -- hit 0");
    unsigned row = static_cast<unsigned>(getch() - '1');
    if (row <= 8) {
        baud = divisors[row];
        set_divisor();
        rate = static_cast<std::uint16_t>(115200L / baud);
        if (baud == 1) printf("\n\nBaud Rate Changed to 115200 bps");
        else printf("\n\nBaud Rate Changed to %u bps", static_cast<unsigned>(rate));
        delay(1000); // the confirmation stays readable before the screen clears
    }
    clrscr();
}

} // namespace scopetest
