// The COM1 driver on the stand-in PC: register state through the ports, the
// receive ring through real interrupts from a scripted far end.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "serial/com.h"
#include "support/program_fixture.h"

namespace {

struct Access {
    std::uint16_t port;
    std::uint8_t value;
    pc::PortDirection direction;
    bool operator==(const Access&) const = default;
};

class ComDriver : public testing_support::ScriptedPc {
protected:
    ComDriver()
    {
        world->machine.board().set_port_trace([this](std::uint16_t port, std::uint8_t value, pc::PortDirection d) {
            accesses.push_back({port, value, d});
        });
    }
    ~ComDriver() override { world->machine.board().set_port_trace({}); }

    std::vector<Access> writes() const
    {
        std::vector<Access> out;
        for (const Access& a : accesses)
            if (a.direction == pc::PortDirection::Out) out.push_back(a);
        return out;
    }

    // Runs at 115200 bps so that bursts arrive quickly.
    void open_fast()
    {
        scopetest::com_open();
        scopetest::baud = 1;
        scopetest::set_divisor();
    }

    std::vector<std::uint8_t> read_ring()
    {
        std::vector<std::uint8_t> out;
        char c;
        while (scopetest::readchr(&c) == 0) out.push_back(static_cast<std::uint8_t>(c));
        return out;
    }

    std::vector<Access> accesses;
};

std::vector<std::uint8_t> sequence(std::size_t n, int start = 0)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + static_cast<int>(i));
    return v;
}

TEST_F(ComDriver, OpenSetsUpUartAndControllerAndAnEmptyZeroedRing)
{
    pc::InterruptHandler before = pc::getvect(0x0C);
    scopetest::com_open();
    char c = 'x';
    EXPECT_EQ(scopetest::readchr(&c), -1);
    EXPECT_EQ(c, 'x') << "readchr leaves *c alone on an empty ring";
    for (char b : scopetest::buffer) ASSERT_EQ(b, 0);
    testing_support::inspect(world->machine, [](const pc::Uart8250& uart, const pc::Pic8259& pic) {
        EXPECT_EQ(uart.divisor(), 12) << "DLM 0, DLL 12";
        EXPECT_EQ(uart.lcr(), 3);
        EXPECT_EQ(uart.mcr(), 0x0B);
        EXPECT_EQ(uart.ier(), 1);
        EXPECT_EQ(pic.imr() & 0x10, 0) << "IRQ4 unmasked";
    });
    EXPECT_EQ(pc::getvect(0x0C), &scopetest::com_handler);
    scopetest::trans('x'); // the line has its settings before the first byte
    ASSERT_TRUE(wait_sent(1));
    EXPECT_EQ(line->format(), (pc::LineFormat{9600, 8, pc::Parity::None, 2})) << "the line follows the UART";

    scopetest::com_close();
    EXPECT_EQ(pc::getvect(0x0C), before) << "vector 0x0C holds its earlier routine";
    testing_support::inspect(world->machine, [](const pc::Uart8250& uart, const pc::Pic8259& pic) {
        EXPECT_EQ(uart.ier(), 0);
        EXPECT_EQ(pic.imr() & 0x10, 0x10) << "IRQ4 masked again";
        EXPECT_EQ(uart.mcr(), 0x0B) << "DTR and RTS stay raised";
    });
}

TEST_F(ComDriver, OpenFollowsTheRegisterOrderUartFirstVectorThenMask)
{
    scopetest::com_open();
    std::vector<Access> w = writes();
    std::vector<Access> expected = {
        {0x3F9, 0x00, pc::PortDirection::Out}, // IER off
        {0x3FB, 0x80, pc::PortDirection::Out}, // latch open
        {0x3F9, 0x00, pc::PortDirection::Out}, // DLM
        {0x3F8, 0x0C, pc::PortDirection::Out}, // DLL
        {0x3FB, 0x00, pc::PortDirection::Out}, // latch closed
        {0x3FB, 0x03, pc::PortDirection::Out}, // 8N1
        {0x3FC, 0x0B, pc::PortDirection::Out}, // DTR RTS OUT2
        {0x3F9, 0x01, pc::PortDirection::Out}, // received data interrupt
        {0x21, static_cast<std::uint8_t>(pc::pic::kBootMask & ~0x10), pc::PortDirection::Out},
    };
    EXPECT_EQ(w, expected);
    // The four reads that clear pending conditions come before the divisor.
    std::vector<std::uint16_t> first_reads;
    for (const Access& a : accesses) {
        if (a.direction == pc::PortDirection::Out && a.port == 0x3FB) break;
        if (a.direction == pc::PortDirection::In) first_reads.push_back(a.port);
    }
    EXPECT_EQ(first_reads, (std::vector<std::uint16_t>{0x3FD, 0x3FE, 0x3FA, 0x3F8, 0x3FB}));
    scopetest::com_close();
}

TEST_F(ComDriver, SetDivisorWritesHighByteThenLowAndKeepsTheFormat)
{
    scopetest::com_open();
    accesses.clear();
    scopetest::baud = 96;
    scopetest::set_divisor();
    EXPECT_EQ(writes(), (std::vector<Access>{{0x3FB, 0x83, pc::PortDirection::Out},
                                             {0x3F9, 0x00, pc::PortDirection::Out},
                                             {0x3F8, 0x60, pc::PortDirection::Out},
                                             {0x3FB, 0x03, pc::PortDirection::Out}}));
    testing_support::inspect(world->machine, [](const pc::Uart8250& uart, const pc::Pic8259&) {
        EXPECT_EQ(uart.lcr(), 3);
        EXPECT_EQ(uart.divisor(), 96);
    });
    scopetest::com_close();
}

TEST_F(ComDriver, TransSendsTheLowByteAtLineRate)
{
    scopetest::com_open();
    scopetest::trans(0x141);
    for (int i = 0; i < 20; ++i) scopetest::trans(i);
    ASSERT_TRUE(wait_sent(21));
    std::vector<std::uint8_t> sent = line->sent();
    EXPECT_EQ(sent[0], 0x41);
    std::vector<pc::Nanoseconds> times = line->sent_times();
    pc::Nanoseconds char_time = pc::char_time_ns(3, 12);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], char_time) << "byte " << i << " left faster than 9600 bps";
    scopetest::com_close();
}

TEST_F(ComDriver, RingGivesBytesInOrderAcrossTheWrap)
{
    open_fast();
    std::vector<std::uint8_t> got;
    for (int round = 0; round < 3; ++round) {
        arrive(sequence(300, round * 300));
        std::vector<std::uint8_t> part = read_ring();
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, sequence(900)) << "three bursts, the ring wrapping past index 511";
    scopetest::com_close();
}

class RingOverflow : public ComDriver, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RingOverflow, AFullRingKeepsItsOldest511AndDropsTheNew)
{
    open_fast();
    std::size_t n = GetParam();
    arrive(sequence(n));
    std::vector<std::uint8_t> expected = sequence(std::min<std::size_t>(n, 511));
    EXPECT_EQ(read_ring(), expected) << n << " bytes arrived unread";
    char c;
    EXPECT_EQ(scopetest::readchr(&c), -1);
    arrive({0xAB});
    EXPECT_EQ(read_ring(), (std::vector<std::uint8_t>{0xAB})) << "room again once read";
    scopetest::com_close();
}

INSTANTIATE_TEST_SUITE_P(Com, RingOverflow, ::testing::Values(510, 511, 512, 513, 1200),
                         [](const auto& row_info) { return std::to_string(row_info.param) + "_bytes"; });

TEST_F(ComDriver, FlushDropsWhatIsUnread)
{
    open_fast();
    arrive(sequence(40));
    scopetest::flush_rx();
    char c;
    EXPECT_EQ(scopetest::readchr(&c), -1);
    arrive({7});
    EXPECT_EQ(read_ring(), (std::vector<std::uint8_t>{7}));
    scopetest::com_close();
}

TEST_F(ComDriver, ReaderTakingBytesAsTheyComeSeesEveryByteInOrder)
{
    // The reader takes what each wait delivered, the ring wrapping many times.
    open_fast();
    constexpr std::size_t kCount = 4000;
    line->arrive_at(world->now(), sequence(kCount));
    std::vector<std::uint8_t> got;
    char c;
    while (got.size() < kCount) {
        if (scopetest::readchr(&c) == 0) got.push_back(static_cast<std::uint8_t>(c));
        else scopetest::kbhit(); // waits for the next interrupt
    }
    EXPECT_EQ(got, sequence(kCount));
    scopetest::com_close();
}

} // namespace
