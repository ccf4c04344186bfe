// The 8259A model and the port bus, through their ports.
#include <gtest/gtest.h>

#include <vector>

#include "pc/pic8259.h"
#include "pc/port_bus.h"

namespace {

TEST(Pic8259, MaskEdgeAcknowledgeAndEndOfInterrupt)
{
    pc::Pic8259 pic;
    EXPECT_EQ(pic.read(pc::pic::DATA), pc::pic::kBootMask) << "IRQ4 masked at boot";
    pic.set_irq(4, true);
    EXPECT_FALSE(pic.pending_irq()) << "masked";
    pic.write(pc::pic::DATA, pc::pic::kBootMask & ~0x10);
    ASSERT_EQ(pic.pending_irq(), 4);
    EXPECT_EQ(pic.acknowledge(), 0x0C) << "IRQ4 is vector 0x0C";
    EXPECT_EQ(pic.isr(), 0x10);
    EXPECT_FALSE(pic.pending_irq()) << "a level held high makes no second request";
    pic.set_irq(4, false);
    pic.set_irq(4, true);
    EXPECT_FALSE(pic.pending_irq()) << "in service blocks its own level";
    pic.write(pc::pic::COMMAND, pc::pic::EOI);
    EXPECT_EQ(pic.isr(), 0);
    EXPECT_EQ(pic.pending_irq(), 4) << "the new edge is served after EOI";
}

TEST(Pic8259, RequestWithdrawnBeforeAcknowledgeAndHigherPriorityFirst)
{
    pc::Pic8259 pic;
    pic.write(pc::pic::DATA, 0x00);
    pic.set_irq(4, true);
    pic.set_irq(4, false);
    EXPECT_FALSE(pic.pending_irq()) << "the line dropped before the processor took it";
    pic.set_irq(4, true);
    pic.set_irq(3, true);
    EXPECT_EQ(pic.pending_irq(), 3);
    pic.write(pc::pic::COMMAND, pc::pic::OCW3_MARK | pc::pic::OCW3_READ_ISR);
    pic.acknowledge();
    EXPECT_EQ(pic.read(pc::pic::COMMAND), 0x08) << "OCW3 selects ISR for reads";
    pic.write(pc::pic::COMMAND, 0x11); // ICW1: not modelled, counted
    EXPECT_EQ(pic.unmodelled_writes(), 1);
}

struct Recorder final : pc::PortDevice {
    std::uint8_t read(std::uint16_t offset, pc::Nanoseconds) override
    {
        return static_cast<std::uint8_t>(0x40 + offset);
    }
    void write(std::uint16_t offset, std::uint8_t value, pc::Nanoseconds now) override
    {
        writes.push_back({offset, value});
        last_time = now;
    }
    std::vector<std::pair<int, int>> writes;
    pc::Nanoseconds last_time = -1;
};

TEST(PortBus, DispatchesByRangeUnmappedReadsFFAndEveryAccessIsTraced)
{
    pc::PortBus bus;
    Recorder device;
    std::vector<std::tuple<int, int, pc::PortDirection>> trace;
    bus.set_trace(
        [&](std::uint16_t port, std::uint8_t value, pc::PortDirection d) { trace.emplace_back(port, value, d); });
    {
        auto mapping = bus.map(0x3F8, 8, device);
        EXPECT_EQ(bus.read(0x3FD, 0), 0x45);
        bus.write(0x3F9, 0x01, 7);
        EXPECT_EQ(device.writes, (std::vector<std::pair<int, int>>{{1, 1}}));
        EXPECT_EQ(device.last_time, 7) << "the device is given the time of the access";
    }
    EXPECT_EQ(bus.read(0x3FD, 0), 0xFF) << "unmapped once the mapping is gone";
    bus.write(0x3F9, 0x02, 0);
    EXPECT_EQ(device.writes.size(), 1u);
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[3], std::make_tuple(0x3F9, 0x02, pc::PortDirection::Out));
}

} // namespace
