#include "platform/platform.h"
#include "program/screens.h"

namespace scopetest {

void about()
{
    clrscr();
    printf("\n\n-----------------------------------------");
    printf("\n| PC-Based Oscilloscope                 |");
    printf("\n| Serial Link Test Program              |");
    printf("\n| Terminals, RTU frames, loopback test  |");
    printf("\n|                                       |");
    printf("\n| Date:         22/02/2002              |");
    printf("\n| Revision:     1.05                    |");
    printf("\n| COM1: 8 data bits, no parity, 1 stop  |");
    printf("\n-----------------------------------------");
    printf("\n\n\n\nHit any [Key] to return to main menu");
    getch();
}

} // namespace scopetest
