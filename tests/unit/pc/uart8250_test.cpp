// The 8250 model through its registers, on a time the test steps.
#include <gtest/gtest.h>

#include "pc/uart8250.h"

namespace {

using namespace pc::uart;
using pc::Nanoseconds;

struct FormatRow {
    const char* name;
    std::uint16_t divisor;
    std::uint8_t lcr;
    std::uint32_t speed_bps;
    int data_bits;
    pc::Parity parity;
    int stop_half_bits;
    Nanoseconds char_time_ns;
};

class LineFormatTable : public ::testing::TestWithParam<FormatRow> {};

TEST_P(LineFormatTable, DivisorAndLcrGiveSpeedFormatAndCharacterTime)
{
    const FormatRow& row = GetParam();
    pc::LineFormat f = pc::format_from_lcr(row.lcr, row.divisor);
    EXPECT_EQ(f.speed_bps, row.speed_bps);
    EXPECT_EQ(f.data_bits, row.data_bits);
    EXPECT_EQ(f.parity, row.parity);
    EXPECT_EQ(f.stop_half_bits, row.stop_half_bits);
    EXPECT_EQ(pc::char_time_ns(row.lcr, row.divisor), row.char_time_ns);
    EXPECT_EQ(pc::lcr_from_format(f), row.lcr) << "the LCR of the format it gives";
    EXPECT_EQ(pc::divisor_of(row.speed_bps), row.divisor) << "the divisor of its speed";
}

TEST(Uart8250, ASpeedTheClockDoesNotDivideHasNoDivisor)
{
    EXPECT_EQ(pc::divisor_of(14400), 8);
    EXPECT_EQ(pc::divisor_of(230400), 0) << "faster than the clock";
    EXPECT_EQ(pc::divisor_of(56000), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Uart8250, LineFormatTable,
    ::testing::Values(FormatRow{"d12_8N1_9600", 12, 0x03, 9600, 8, pc::Parity::None, 2, 1'041'666},
                      FormatRow{"d1_8N1_115200", 1, 0x03, 115200, 8, pc::Parity::None, 2, 86'805},
                      FormatRow{"d96_8N1_1200", 96, 0x03, 1200, 8, pc::Parity::None, 2, 8'333'333},
                      // A divisor with a high byte: 384 gives 300 bps, not 115200 / 128.
                      FormatRow{"d384_8N1_300", 384, 0x03, 300, 8, pc::Parity::None, 2, 33'333'333},
                      FormatRow{"d12_7E1", 12, 0x1A, 9600, 7, pc::Parity::Even, 2, 1'041'666},
                      FormatRow{"d12_8O2", 12, 0x0F, 9600, 8, pc::Parity::Odd, 4, 1'250'000},
                      FormatRow{"d12_5N1half", 12, 0x04, 9600, 5, pc::Parity::None, 3, 781'250},
                      FormatRow{"d12_8mark1", 12, 0x2B, 9600, 8, pc::Parity::Mark, 2, 1'145'833},
                      // Divisor 0: no speed for the line, the slowest character time for the model.
                      FormatRow{"d0_counts_as_65536", 0, 0x03, 0, 8, pc::Parity::None, 2, 5'688'888'888}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

class Uart : public ::testing::Test {
protected:
    std::uint8_t reg_read(int offset, Nanoseconds now = 0) { return uart.read(offset, now); }
    void reg_write(int offset, std::uint8_t v, Nanoseconds now = 0) { uart.write(offset, v, now); }
    void set_9600_8n1()
    {
        reg_write(LCR, LCR_DLAB);
        reg_write(DLM, 0);
        reg_write(DLL, 12);
        reg_write(LCR, 0x03);
    }
    std::uint8_t tx_bits(Nanoseconds now) { return reg_read(LSR, now) & (LSR_THRE | LSR_TEMT); }
    static constexpr Nanoseconds kChar = 1'041'666;
    pc::Uart8250 uart;
};

TEST_F(Uart, DlabSwitchesOffsetsZeroAndOneToTheDivisorLatch)
{
    reg_write(IER, 0x05);
    reg_write(LCR, 0x83);
    reg_write(DLL, 0x60);
    reg_write(DLM, 0x01);
    EXPECT_EQ(reg_read(DLL), 0x60);
    EXPECT_EQ(reg_read(DLM), 0x01);
    EXPECT_EQ(uart.divisor(), 0x0160);
    reg_write(LCR, 0x03);
    EXPECT_EQ(reg_read(IER), 0x05) << "IER kept its value behind the latch";
    EXPECT_EQ(uart.divisor(), 0x0160);
}

TEST_F(Uart, TransmitFifoSendsBackToBackAtTheCharacterTime)
{
    set_9600_8n1();
    EXPECT_EQ(tx_bits(0), LSR_THRE | LSR_TEMT) << "idle transmitter";
    reg_write(THR, 'A', 0);
    reg_write(THR, 'B', 10);
    std::span<const pc::TimedByte> waiting = uart.tx_waiting();
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0], (pc::TimedByte{'A', kChar}));
    EXPECT_EQ(waiting[1], (pc::TimedByte{'B', 2 * kChar})) << "B leaves right behind A";
    EXPECT_EQ(tx_bits(10), LSR_THRE) << "THRE means room, TEMT stays clear while bytes wait";
    uart.tx_handed(2);
    EXPECT_EQ(tx_bits(2 * kChar - 1), LSR_THRE) << "B is not out before its time";
    EXPECT_EQ(tx_bits(2 * kChar), LSR_THRE | LSR_TEMT);
}

TEST_F(Uart, ByteWrittenLateStartsWhenWrittenNotWhenThePreviousEnded)
{
    set_9600_8n1();
    reg_write(THR, 1, 0);
    reg_write(THR, 2, 3 * kChar); // long after the first had left
    EXPECT_EQ(uart.tx_waiting()[1].at, 4 * kChar);
}

TEST_F(Uart, FifoHolds16BytesOr4MsOfTheLine)
{
    const std::pair<std::uint16_t, std::size_t> rows[] = {{96, 16}, {12, 16}, {3, 16}, {2, 24}, {1, 47}};
    for (auto [divisor, depth] : rows) {
        reg_write(LCR, LCR_DLAB);
        reg_write(DLM, 0);
        reg_write(DLL, static_cast<std::uint8_t>(divisor));
        reg_write(LCR, 0x03);
        EXPECT_EQ(uart.tx_depth(), depth) << "divisor " << divisor;
    }
}

TEST_F(Uart, FullFifoClearsThreUntilAByteHasLeftAndLosesAWriteMeanwhile)
{
    set_9600_8n1();
    for (int i = 0; i < 16; ++i) reg_write(THR, static_cast<std::uint8_t>(i), 0);
    EXPECT_EQ(tx_bits(0), 0);
    reg_write(THR, 99, 0);
    EXPECT_EQ(uart.tx_waiting().size(), 16u) << "a write to a full FIFO is lost";
    uart.tx_handed(16);
    EXPECT_EQ(tx_bits(kChar - 1), 0);
    EXPECT_EQ(tx_bits(kChar), LSR_THRE) << "room once the first byte is out";
    EXPECT_EQ(uart.tx_ends_at(), 16 * kChar);
}

TEST_F(Uart, BytesTheLineHasNotTakenStayUntilItDoesAndGoFromThen)
{
    set_9600_8n1();
    reg_write(THR, 1, 0);
    reg_write(THR, 2, 0);
    EXPECT_EQ(tx_bits(10 * kChar) & LSR_TEMT, 0) << "not taken by the line, not gone";
    uart.tx_resume(10 * kChar);
    ASSERT_EQ(uart.tx_waiting().size(), 2u);
    EXPECT_EQ(uart.tx_waiting()[0].at, 11 * kChar);
    EXPECT_EQ(uart.tx_waiting()[1].at, 12 * kChar);
    EXPECT_EQ(uart.tx_ends_at(), 12 * kChar);
    uart.tx_resume(10 * kChar);
    EXPECT_EQ(uart.tx_ends_at(), 12 * kChar) << "on time now: nothing moves";
}

TEST_F(Uart, ReceiverSetsDataReadyAndAByteOverAnUnreadOneIsAnOverrun)
{
    set_9600_8n1();
    uart.receive(0x41, 0);
    EXPECT_EQ(uart.rx_ready_at(), kChar) << "one byte per character time";
    EXPECT_EQ(reg_read(LSR) & LSR_DR, LSR_DR);
    uart.receive(0x42, kChar);
    std::uint8_t lsr = reg_read(LSR);
    EXPECT_EQ(lsr & LSR_OE, LSR_OE);
    EXPECT_EQ(reg_read(LSR) & LSR_OE, 0) << "reading LSR clears the overrun";
    EXPECT_EQ(reg_read(RBR), 0x42) << "the older byte was lost";
    EXPECT_EQ(reg_read(LSR) & LSR_DR, 0) << "reading RBR clears DR";
}

TEST_F(Uart, InterruptFollowsIerPriorityAndOut2)
{
    set_9600_8n1();
    uart.receive(0x41, 0);
    EXPECT_FALSE(uart.irq()) << "IER 0: no interrupt";
    reg_write(IER, IER_RDA);
    EXPECT_EQ(reg_read(IIR), IIR_RDA);
    EXPECT_FALSE(uart.irq()) << "OUT2 low keeps the interrupt from the PIC";
    reg_write(MCR, MCR_OUT2 | MCR_DTR | MCR_RTS);
    EXPECT_TRUE(uart.irq());
    reg_write(IER, IER_RDA | IER_THRE | IER_RLS);
    uart.receive(0x42, kChar); // overrun: line status outranks received data
    EXPECT_EQ(reg_read(IIR), IIR_RLS);
    reg_read(LSR);
    EXPECT_EQ(reg_read(IIR), IIR_RDA);
    reg_read(RBR);
    EXPECT_EQ(reg_read(IIR), IIR_THRE) << "THRE set when IER enabled it with room in the FIFO";
    EXPECT_EQ(reg_read(IIR), IIR_NO_INTERRUPT) << "an IIR read that shows THRE clears it";
    EXPECT_FALSE(uart.irq());
}

TEST(UartFuzz, RandomRegisterTrafficNeverHangsOrBreaksTheTimeline)
{
    pc::Uart8250 uart;
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    Nanoseconds now = 0;
    for (int i = 0; i < 100000; ++i) {
        now += next() % 2000;
        switch (next() % 5) {
        case 0: uart.write(static_cast<int>(next() % 8), static_cast<std::uint8_t>(next()), now); break;
        case 1: uart.read(static_cast<int>(next() % 8), now); break;
        case 2:
            if (now >= uart.rx_ready_at()) uart.receive(static_cast<std::uint8_t>(next()), now);
            break;
        case 3: uart.tx_handed(next() % 4); break;
        case 4: uart.tx_resume(now); break;
        }
        std::span<const pc::TimedByte> waiting = uart.tx_waiting();
        ASSERT_LE(uart.tx_queued(), pc::uart::kTxFifoMost);
        for (std::size_t k = 1; k < waiting.size(); ++k) ASSERT_GT(waiting[k].at, waiting[k - 1].at) << "in order";
    }
}

} // namespace
