#pragma once
// Time for the stand-in PC. Nothing in the machine reads a clock or sleeps
// of its own accord: it is given a Clock, which tells the time and is the
// machine's one way to wait. (Below the machine, a few waits watch a
// descriptor of their own: a write to a screen or log that is full, the
// connect of a TCP line at the start, a FIFO report with no reader, --wait's
// first arrival; they wait as the thread does, wait_ready() below, and give
// up when the run ends.) The program runs on the real one; unit tests run
// it on a manual one, where a wait moves time on at once and a one-second
// confirmation takes no second.
#include <poll.h>

#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>

namespace pc {

using Nanoseconds = std::int64_t;
constexpr Nanoseconds kNever = std::numeric_limits<Nanoseconds>::max();
constexpr Nanoseconds kMicrosecond = 1'000;
constexpr Nanoseconds kMillisecond = 1'000'000;
constexpr Nanoseconds kSecond = 1'000'000'000;

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time.
    virtual Nanoseconds now() const = 0;
    // Waits until `deadline` (kNever: no deadline) or until one of the
    // descriptors is ready, whichever comes first, and fills in their revents.
    virtual void wait(Nanoseconds deadline, std::span<pollfd> descriptors) = 0;
};

// CLOCK_MONOTONIC, waiting in ppoll. A signal that interrupts the wait ends
// it early (the caller looks again at what is due).
class RealClock final : public Clock {
public:
    RealClock();
    Nanoseconds now() const override;
    void wait(Nanoseconds deadline, std::span<pollfd> descriptors) override;
};

// How a thread waits on descriptors until a deadline. Every wait below the
// program goes through wait_ready(): ppoll, unless the thread serves several
// runs in turn (app/rack/run_pool) and has put its own waiter in place,
// which lets another run go on meanwhile.
class Waiter {
public:
    virtual ~Waiter() = default;
    // As ppoll: the number of descriptors ready (their revents filled in),
    // 0 at the deadline, or -1 with errno EINTR when interrupted first.
    virtual int wait(Nanoseconds deadline, std::span<pollfd> descriptors) = 0;
};

// Puts `waiter` in place for this thread (nullptr: ppoll again).
void set_thread_waiter(Waiter* waiter);
bool thread_has_waiter();
// Waits until `deadline` (kNever: none) or until a descriptor is ready, as
// this thread waits; returns as Waiter::wait does.
int wait_ready(Nanoseconds deadline, std::span<pollfd> descriptors);
// The same in ppoll itself, whatever waiter the thread has.
int ppoll_until(Nanoseconds deadline, std::span<pollfd> descriptors);
// CLOCK_MONOTONIC.
Nanoseconds monotonic_now();

// The program waits for something that can never come: a wait on the
// manual clock with no deadline.
class Stalled : public std::logic_error {
public:
    Stalled() : std::logic_error("the program waits for something that never comes (manual clock, no deadline)") {}
};

// Time that moves only when the machine waits: straight to the deadline.
// Descriptors are looked at without waiting (a test's far end makes its own
// readable when its time comes): one that is ready ends the wait at once,
// with no time gone. A wait without a deadline and nothing ready throws
// Stalled, which fails the test that caused it instead of hanging it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Nanoseconds start = kSecond) : m_now(start) {}
    Nanoseconds now() const override { return m_now; }
    void wait(Nanoseconds deadline, std::span<pollfd> descriptors) override;

private:
    Nanoseconds m_now;
};

// The DOS time-of-day record, fields in the order DOS lays them out.
struct time {
    std::uint8_t ti_min;
    std::uint8_t ti_hour;
    std::uint8_t ti_hund;
    std::uint8_t ti_sec;
};

// Local time of day, hundredths included.
void read_local_time(time* t);

} // namespace pc
