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
}

INSTANTIATE_TEST_SUITE_P(
    Uart8250, LineFormatTable,
    ::testing::Values(
        FormatRow{"d12_8N1_9600", 12, 0x03, 9600, 8, pc::Parity::None, 2, 1'041'666},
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
    std::uint8_t reg_read(int offset) { return uart.read(offset); }
    void reg_write(int offset, std::uint8_t v, Nanoseconds now = 0) { uart.write(offset, v, now); }
    void set_9600_8n1()
    {
        reg_write(LCR, LCR_DLAB);
        reg_write(DLM, 0);
        reg_write(DLL, 12);
        reg_write(LCR, 0x03);
    }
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

TEST_F(Uart, HoldingRegisterFeedsShiftRegisterAtTheCharacterTime)
{
    set_9600_8n1();
    EXPECT_EQ(reg_read(LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT) << "idle transmitter";
    reg_write(THR, 'A', 0);
    EXPECT_EQ(uart.tx_deadline(), kChar);
    EXPECT_EQ(reg_read(LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE) << "A went straight to the shift register";
    reg_write(THR, 'B', 10);
    EXPECT_EQ(reg_read(LSR) & LSR_THRE, 0) << "B waits in THR";
    EXPECT_FALSE(uart.tx_due(kChar - 1).has_value()) << "A is not out before its time";
    ASSERT_EQ(uart.tx_due(kChar), std::optional<std::uint8_t>('A'));
    uart.tx_done(kChar);
    EXPECT_EQ(uart.tx_deadline(), 2 * kChar) << "B starts the moment A is out";
    EXPECT_EQ(reg_read(LSR) & LSR_THRE, LSR_THRE);
    ASSERT_EQ(uart.tx_due(2 * kChar), std::optional<std::uint8_t>('B'));
    uart.tx_done(2 * kChar);
    EXPECT_EQ(uart.tx_deadline(), pc::kNever);
    EXPECT_EQ(reg_read(LSR) & LSR_TEMT, LSR_TEMT);
}

TEST_F(Uart, ByteWrittenLateStartsWhenWrittenNotWhenThePreviousEnded)
{
    set_9600_8n1();
    reg_write(THR, 1, 0);
    reg_write(THR, 2, 3 * kChar); // THR filled long after the shift register emptied
    uart.tx_done(3 * kChar);
    EXPECT_EQ(uart.tx_deadline(), 4 * kChar);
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
    EXPECT_EQ(reg_read(IIR), IIR_THRE) << "THRE set when IER enabled it with THR empty";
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
        switch (next() % 4) {
        case 0: uart.write(static_cast<int>(next() % 8), static_cast<std::uint8_t>(next()), now); break;
        case 1: uart.read(static_cast<int>(next() % 8)); break;
        case 2: if (now >= uart.rx_ready_at()) uart.receive(static_cast<std::uint8_t>(next()), now); break;
        case 3: if (uart.tx_due(now)) { uart.tx_done(now); ASSERT_GT(uart.tx_deadline(), now - 1); } break;
        }
    }
}

} // namespace
