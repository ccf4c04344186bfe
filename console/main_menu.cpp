#include "console/program.h"
#include "platform/platform.h"
#include "program/screens.h"

namespace scopetest {

void main_menu()
{
    for (;;) {
        clrscr();
        printf("\n\nPC-Based Oscilloscope Test Program");
        printf("\n----------------------------------\n");
        printf("\nRX Terminal               -- hit 1");
        printf("\nTX Terminal               -- hit 2");
        printf("\nManual RTU frame with CRC -- hit 3");
        printf("\nManual RTU frame no CRC   -- hit 4");
        printf("\nSimulate Random Noise     -- hit 5");
        printf("\nLoopback test             -- hit 6");
        printf("\nChange Baud Rate          -- hit 7");
        printf("\nAbout                     -- hit 8");
        printf("\nQuit                      -- hit Q");
        bool dispatched = false;
        while (!dispatched) {
            dispatched = true;
            switch (getch()) {
            case '1': test_RX(); break;
            case '2': test_TX(); break;
            case '3': manual_RTU(); break;
            case '4': manual(); break;
            case '5': rand_NOISE(); break;
            case '6': LoopBack_Test(); break;
            case '7': baud_rate(); break;
            case '8': about(); break;
            case 'Q':
            case 'q': return;
            default: dispatched = false; // no choice: dropped without a word
            }
        }
    }
}

} // namespace scopetest
