// Screens whose work has not landed yet: each says so and returns on a key.
#include "console/noise.h"
#include "console/platform.h"
#include "console/terminal.h"
#include "frames/manual.h"
#include "selftest/loopback.h"
#include "serial/baud_rate.h"

namespace scopetest {

namespace {
void not_built(const char* name)
{
    clrscr();
    printf("\n\n%s: not built yet - hit any key", name);
    getch();
}
} // namespace

void test_RX() { not_built("RX Terminal"); }
void test_TX() { not_built("TX Terminal"); }
void manual_RTU() { not_built("Manual RTU frame with CRC"); }
void manual() { not_built("Manual RTU frame no CRC"); }
void rand_NOISE() { not_built("Simulate Random Noise"); }
void LoopBack_Test() { not_built("Loopback test"); }
void baud_rate() { not_built("Change Baud Rate"); }

} // namespace scopetest
