#include "platform/platform.h"
#include "program/screens.h"
#include "serial/com.h"

namespace scopetest {

void rand_NOISE()
{
    // An entry that is no number, or end of input, stores nothing: the pause is then 0 ms.
    std::uint16_t temp = 0;
    clrscr();
    printf("\n\nSimulate Random Noise");
    printf("\n-----------------------");
    printf("\nNo delay between bytes                   -- Hit 1");
    printf("\nRandom delay (0 to 100ms) betweem bytes  -- hit 2");
    printf("\nUser sets delay in milliseconds          -- hit 3");
    printf("\nCancel - Return to Main Menu             -- hit 4");
    switch (getch()) {
    case '1':
        printf("\nSending Random noise - delay = 0 (anykey to stop)");
        while (!kbhit()) trans(rand() % 255);
        break;
    case '2':
        printf("\nSending Random noise - delay = RAND (anykey to stop)");
        while (!kbhit()) {
            delay(static_cast<unsigned>(rand() % 100));
            trans(rand() % 255);
        }
        break;
    case '3':
        printf("\nDelay (ms)  ? ");
        scanf("%d", &temp);
        printf("Sending Random noise - delay = %dms (anykey to stop)", static_cast<std::int16_t>(temp));
        while (!kbhit()) {
            delay(temp);
            trans(rand() % 255);
        }
        break;
    default: break;
    }
    flush_rx();
}

} // namespace scopetest
