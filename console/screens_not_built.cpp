// Screens whose work has not landed yet: each says so and returns on a key.
#include "console/noise.h"
#include "console/platform.h"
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

void rand_NOISE() { not_built("Simulate Random Noise"); }
void LoopBack_Test() { not_built("Loopback test"); }
void baud_rate() { not_built("Change Baud Rate"); }

} // namespace scopetest
