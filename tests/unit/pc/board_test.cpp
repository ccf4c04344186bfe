// The board's two serial ports, through their ports: COM1 at 0x3F8 on
// IRQ4, COM2 at 0x2F8 on IRQ3, each with registers of its own, each byte
// received through its own port's routine, IRQ3 before IRQ4.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pc/board.h"

namespace {

using pc::ComPort;

struct Routines {
    pc::Board board;
    std::string ran; // "1:41 2:42": the port whose routine ran, and the byte it read

    static void com1(void* self) { static_cast<Routines*>(self)->take(ComPort::com1); }
    static void com2(void* self) { static_cast<Routines*>(self)->take(ComPort::com2); }
    void take(ComPort port)
    {
        char entry[8];
        std::snprintf(entry, sizeof entry, "%s%d:%02X", ran.empty() ? "" : " ", port == ComPort::com1 ? 1 : 2,
                      board.inportb(pc::base_of(port) + pc::uart::RBR, 0));
        ran += entry;
        board.outportb(pc::kPicBase + pc::pic::COMMAND, pc::pic::EOI, 0);
    }

    Routines()
    {
        board.cpu().setvect(pc::kCom1Vector, pc::InterruptHandler(com1, this));
        board.cpu().setvect(pc::kCom2Vector, pc::InterruptHandler(com2, this));
        for (ComPort port : {ComPort::com1, ComPort::com2}) {
            board.outportb(pc::base_of(port) + pc::uart::MCR, pc::uart::MCR_OUT2, 0);
            board.outportb(pc::base_of(port) + pc::uart::IER, pc::uart::IER_RDA, 0);
        }
        board.outportb(pc::kPicBase + pc::pic::DATA, pc::pic::kBootMask & ~0x18, 0); // IRQ3 and IRQ4 unmasked
    }
};

TEST(Board, EachPortsByteRunsItsOwnRoutineOnItsVector)
{
    EXPECT_EQ(pc::kCom2Vector, 0x0B);
    Routines r;
    r.board.receive(ComPort::com2, 0x42, 0);
    r.board.receive(ComPort::com1, 0x41, 0);
    r.board.receive(ComPort::com2, 0x43, 0);
    EXPECT_EQ(r.ran, "2:42 1:41 2:43");
}

TEST(Board, BothPendingComTwosIrqThreeIsServedFirst)
{
    Routines r;
    r.board.disable();
    r.board.receive(ComPort::com1, 0x41, 0);
    r.board.receive(ComPort::com2, 0x42, 0);
    EXPECT_EQ(r.ran, "") << "the flag is clear";
    r.board.enable();
    EXPECT_EQ(r.ran, "2:42 1:41");
}

TEST(Board, ThePortsRegistersAreApart)
{
    pc::Board board;
    board.outportb(pc::kCom2Base + pc::uart::LCR, pc::uart::LCR_DLAB | 0x03, 0);
    board.outportb(pc::kCom2Base + pc::uart::DLL, 1, 0);
    board.outportb(pc::kCom2Base + pc::uart::LCR, 0x03, 0);
    EXPECT_EQ(board.uart(ComPort::com2).format().speed_bps, 115200u);
    EXPECT_EQ(board.uart(ComPort::com1).format().speed_bps, 9600u) << "COM1 keeps the divisor the BIOS left";
    board.outportb(pc::kCom1Base + pc::uart::THR, 0x55, 0);
    EXPECT_EQ(board.uart(ComPort::com1).tx_queued(), 1u);
    EXPECT_EQ(board.uart(ComPort::com2).tx_queued(), 0u);
    board.receive(ComPort::com2, 0x99, 0);
    EXPECT_EQ(board.inportb(pc::kCom2Base + pc::uart::LSR, 0) & pc::uart::LSR_DR, pc::uart::LSR_DR);
    EXPECT_EQ(board.inportb(pc::kCom1Base + pc::uart::LSR, 0) & pc::uart::LSR_DR, 0);
}

} // namespace
