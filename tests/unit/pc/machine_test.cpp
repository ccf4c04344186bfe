// The machine's waits as the program meets them, on a clock that wakes late.
#include <gtest/gtest.h>

#include <memory>

#include "pc/error.h"
#include "pc/line/sim.h"
#include "pc/machine.h"
#include "support/program_fixture.h"

namespace {

using pc::Nanoseconds;

// Every wait wakes this much after its deadline, as a real one does.
class LateClock final : public pc::Clock {
public:
    static constexpr Nanoseconds kLate = 60 * pc::kMicrosecond;
    Nanoseconds now() const override { return m_now; }
    void wait(Nanoseconds deadline, std::span<pollfd> descriptors) override
    {
        for (pollfd& p : descriptors) p.revents = 0;
        if (deadline == pc::kNever) throw pc::Stalled();
        m_now = std::max(m_now, deadline) + kLate;
    }
    void pass(Nanoseconds time) { m_now += time; }

private:
    Nanoseconds m_now = pc::kSecond;
};

struct LateMachine {
    LateClock clock;
    pc::Ending ending;
    testing_support::CaptureScreen capture;
    pc::Console console{capture};
    testing_support::TestKeyboard keyboard;
    pc::Machine machine{{clock, ending, console, keyboard, std::make_unique<pc::line::SilentLine>()}};
};

// The loopback's silence limit is 250 empty polls, each followed by
// delay(1): a quarter of a second, however late each wake-up.
TEST(Delay, ARunOfDelaysLastsTheirSumNotALatencyMoreEach)
{
    LateMachine m;
    Nanoseconds start = m.clock.now();
    for (int i = 0; i < 250; ++i) m.machine.delay(1);
    Nanoseconds took = m.clock.now() - start;
    EXPECT_GE(took, 250 * pc::kMillisecond);
    EXPECT_LE(took, 250 * pc::kMillisecond + LateClock::kLate);
}

TEST(Delay, OneAfterThePausesOfTheProgramsOwnLastsItsWholeTime)
{
    LateMachine m;
    m.machine.delay(1);
    m.clock.pass(5 * pc::kMillisecond); // the program worked for longer than a delay
    Nanoseconds start = m.clock.now();
    m.machine.delay(2);
    EXPECT_GE(m.clock.now() - start, 2 * pc::kMillisecond);
}

// A delay after a wait of another kind (the menu's key read, the line
// editor's) lasts its whole length whatever that wait took: the baud
// screen's confirmation after a change made quickly, the beep of an entry
// refused soon after the last. Gaps are the time between the end of one
// delay and the start of the next, spent waiting for a key.
TEST(Delay, OneAfterAnIdleWaitLastsItsWholeLengthWhateverTheGap)
{
    constexpr Nanoseconds kLength = 100 * pc::kMillisecond;
    struct Gap {
        const char* name;
        Nanoseconds gap;
    };
    for (Gap g : {Gap{"none", 0}, Gap{"less than the delay", 40 * pc::kMillisecond},
                  Gap{"as long as the delay", kLength}, Gap{"longer than the delay", 3 * kLength}}) {
        SCOPED_TRACE(g.name);
        LateMachine m;
        m.machine.delay(100);
        m.keyboard.press_at(m.clock.now() + g.gap, "x");
        m.machine.getch();
        Nanoseconds start = m.clock.now();
        m.machine.delay(100);
        EXPECT_GE(m.clock.now() - start, kLength);
        EXPECT_LE(m.clock.now() - start, kLength + LateClock::kLate);
    }
}

// Faults of the code that uses the platform, which no input can cause, are
// told as such instead of ending the process from deep down.
TEST(Machine, ASecondStandInPcOrNoneAtAllIsAProgrammingError)
{
    EXPECT_THROW(pc::Machine::current(), pc::ProgrammingError) << "none built";
    LateMachine first;
    EXPECT_THROW(LateMachine second, pc::ProgrammingError);
    EXPECT_EQ(&pc::Machine::current(), &first.machine) << "the first stands";
}

} // namespace
