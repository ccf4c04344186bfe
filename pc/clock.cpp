#include "pc/clock.h"

#include <sys/prctl.h>

#include <algorithm>
#include <ctime>

namespace pc {

namespace {
thread_local Waiter* t_waiter = nullptr;
} // namespace

void set_thread_waiter(Waiter* waiter)
{
    t_waiter = waiter;
}

bool thread_has_waiter()
{
    return t_waiter != nullptr;
}

Nanoseconds monotonic_now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanoseconds>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

int wait_ready(Nanoseconds deadline, std::span<pollfd> descriptors)
{
    return t_waiter ? t_waiter->wait(deadline, descriptors) : ppoll_until(deadline, descriptors);
}

int ppoll_until(Nanoseconds deadline, std::span<pollfd> descriptors)
{
    timespec timeout{};
    if (deadline != kNever) {
        Nanoseconds left = std::max<Nanoseconds>(deadline - monotonic_now(), 0);
        timeout = {static_cast<time_t>(left / kSecond), static_cast<long>(left % kSecond)};
    }
    return ::ppoll(descriptors.data(), descriptors.size(), deadline == kNever ? nullptr : &timeout, nullptr);
}

RealClock::RealClock()
{
    // Character times at 115200 bps are 87 us: wake on time, not up to 50 us
    // late. A thread that serves many runs keeps its own slack, so that the
    // runs' deadlines close together end in one wake-up.
    if (!thread_has_waiter()) prctl(PR_SET_TIMERSLACK, 1UL);
}

Nanoseconds RealClock::now() const
{
    return monotonic_now();
}

void RealClock::wait(Nanoseconds deadline, std::span<pollfd> descriptors)
{
    for (pollfd& p : descriptors) p.revents = 0;
    wait_ready(deadline, descriptors);
}

void ManualClock::wait(Nanoseconds deadline, std::span<pollfd> descriptors)
{
    for (pollfd& p : descriptors) p.revents = 0;
    if (!descriptors.empty() && ::poll(descriptors.data(), descriptors.size(), 0) > 0) return;
    if (deadline == kNever) throw Stalled();
    m_now = std::max(m_now, deadline);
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
