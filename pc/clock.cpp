#include "pc/clock.h"

#include <ctime>

namespace pc {

Nanoseconds monotonic_now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanoseconds>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void read_local_time(time* t)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    t->ti_hour = static_cast<std::uint8_t>(local.tm_hour);
    t->ti_min = static_cast<std::uint8_t>(local.tm_min);
    t->ti_sec = static_cast<std::uint8_t>(local.tm_sec);
    t->ti_hund = static_cast<std::uint8_t>(ts.tv_nsec / 10'000'000);
}

} // namespace pc
