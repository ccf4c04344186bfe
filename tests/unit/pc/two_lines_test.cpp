// The machine with a second line, COM2's, beside COM1's: each wait passes
// and watches both, so that quiet lines cost no wake-up at all, each
// line's bytes reach its own port's routine, and each port's THR goes to
// its own line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/error.h"
#include "pc/machine.h"
#include "support/descriptor_far_end.h"
#include "support/program_fixture.h"

namespace {

using pc::ComPort;
using pc::Nanoseconds;
using testing_support::DescriptorFarEnd;
using namespace pc::uart;

// The manual clock, with each wait's deadline and descriptors kept.
class WatchedClock final : public pc::Clock {
public:
    struct Wait {
        Nanoseconds deadline;
        std::vector<pollfd> watched;
    };
    Nanoseconds now() const override { return m_clock.now(); }
    void wait(Nanoseconds deadline, std::span<pollfd> descriptors) override
    {
        // The list is copied before the inner clock runs, so it holds what the machine asked for,
        // whatever the wait then writes into the span.
        waits.push_back({deadline, {descriptors.begin(), descriptors.end()}});
        m_clock.wait(deadline, descriptors);
    }
    std::vector<Wait> waits;

private:
    pc::ManualClock m_clock;
};

// Both ports open at 115200 bps, 8N1, with routines that record what each
// port's receiver took.
struct TwoLines {
    // These members are declared ahead of machine and so destroyed after it, since the machine is
    // built on them.
    WatchedClock clock;
    pc::Ending ending;
    testing_support::CaptureScreen screen;
    pc::Console console{screen};
    testing_support::TestKeyboard keyboard;
    // Not owned: the far ends belong to the machine, and these pointers are taken before the move
    // hands them over.
    DescriptorFarEnd* far[2];
    std::unique_ptr<pc::Machine> machine;
    std::string taken; // "1:41 2:42"

    TwoLines()
    {
        auto com1 = std::make_unique<DescriptorFarEnd>();
        auto com2 = std::make_unique<DescriptorFarEnd>();
        far[0] = com1.get();
        far[1] = com2.get();
        pc::Machine::Parts parts{clock, ending, console, keyboard, std::move(com1)};
        parts.com2_line = std::move(com2);
        machine = std::make_unique<pc::Machine>(std::move(parts));
        // Both vectors keep the address of this object, so it must stay where it was built for as
        // long as the machine runs.
        machine->setvect(pc::kCom1Vector, pc::InterruptHandler(routine<ComPort::com1>, this));
        machine->setvect(pc::kCom2Vector, pc::InterruptHandler(routine<ComPort::com2>, this));
        for (ComPort port : {ComPort::com1, ComPort::com2}) {
            const std::uint16_t base = pc::base_of(port);
            // DLAB must be set before DLL and DLM are written and cleared before IER is, because
            // IER shares its offset with DLM. Divisor 1 gives 115200 bps, and 0x03 is 8N1.
            machine->outportb(base + LCR, LCR_DLAB | 0x03);
            machine->outportb(base + DLL, 1);
            machine->outportb(base + DLM, 0);
            machine->outportb(base + LCR, 0x03);
            machine->outportb(base + MCR, MCR_OUT2);
            machine->outportb(base + IER, IER_RDA);
        }
        // 0x18 is bits 3 and 4, IRQ3 for COM2 and IRQ4 for COM1; a clear bit in the mask lets the
        // interrupt through.
        machine->outportb(pc::kPicBase + 1, pc::pic::kBootMask & ~0x18);
    }
    template <ComPort port> static void routine(void* self)
    {
        auto* t = static_cast<TwoLines*>(self);
        // The longest entry, such as " 2:42", is five characters and the terminator.
        char entry[8];
        // The RBR read among the arguments is what takes the byte from the port.
        std::snprintf(entry, sizeof entry, "%s%d:%02X", t->taken.empty() ? "" : " ", port == ComPort::com1 ? 1 : 2,
                      t->machine->inportb(pc::base_of(port) + RBR));
        t->taken += entry;
        // Without the EOI the PIC would hold back further interrupts of this level.
        t->machine->outportb(pc::kPicBase, pc::pic::EOI);
    }
};

TEST(TwoLines, BothQuietTheWaitSleepsOnBothDescriptorsWithNoDeadline)
{
    TwoLines t;
    // The condition never holds and no deadline is given, so only a line could end this wait.
    EXPECT_THROW(t.machine->wait_until([] { return false; }), pc::Stalled) << "it would sleep for good";
    ASSERT_EQ(t.clock.waits.size(), 1u);
    const WatchedClock::Wait& wait = t.clock.waits.front();
    EXPECT_EQ(wait.deadline, pc::kNever);
    ASSERT_EQ(wait.watched.size(), 2u);
    for (const pollfd& p : wait.watched) EXPECT_EQ(p.events, POLLIN);
    EXPECT_NE(wait.watched[0].fd, wait.watched[1].fd);
}

TEST(TwoLines, EachLinesBytesReachItsOwnPortsRoutineAndEachThrItsOwnLine)
{
    TwoLines t;
    const std::uint8_t to_com2[] = {0x42, 0x43};
    const std::uint8_t to_com1[] = {0x41};
    t.far[1]->write(to_com2);
    t.far[0]->write(to_com1);
    // Three entries make 4 + 5 + 5 = 14 characters. The one-second limit ends the wait if a byte
    // goes astray, and the comparison then shows what did arrive.
    t.machine->wait_until([&] { return t.taken.size() == 14; }, t.clock.now() + pc::kSecond);
    EXPECT_EQ(t.taken, "1:41 2:42 2:43") << "COM1's byte, a character in, comes before COM2's second";

    t.machine->outportb(pc::kCom2Base + THR, 0x22);
    t.machine->outportb(pc::kCom1Base + THR, 0x11);
    t.machine->wait_until([&] { return !t.far[0]->sent.empty() && !t.far[1]->sent.empty(); },
                          t.clock.now() + pc::kSecond);
    // Checked with ASSERT, since the lines below index the first byte. Different values on the two
    // ports would show a swap.
    ASSERT_EQ(t.far[0]->sent.size(), 1u);
    ASSERT_EQ(t.far[1]->sent.size(), 1u);
    EXPECT_EQ(t.far[0]->sent[0].byte, 0x11);
    EXPECT_EQ(t.far[1]->sent[0].byte, 0x22);
}

TEST(TwoLines, ComTwosLinkIsThereOnlyWithItsLine)
{
    {
        testing_support::ProgramWorld world;
        EXPECT_FALSE(world.machine.has_line(ComPort::com2));
        EXPECT_THROW(world.machine.link(ComPort::com2), pc::ProgrammingError);
    }
    TwoLines t;
    EXPECT_TRUE(t.machine->has_line(ComPort::com2));
}

} // namespace
