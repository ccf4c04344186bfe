// What joins the UART to a line on a descriptor, pass by pass on a time the
// test steps: when a byte read from the line reaches the UART, when the
// descriptor is read and watched, how THR's bytes are handed over, and
// bytes a full line could not take.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pc/board.h"
#include "pc/serial_link.h"
#include "pc/traffic_log.h"
#include "support/descriptor_far_end.h"

namespace {

using pc::Nanoseconds;
using pc::line::Arrival;
using testing_support::DescriptorFarEnd;
using namespace pc::uart;

constexpr Nanoseconds kMs = pc::kMillisecond;
constexpr Nanoseconds kStart = pc::kSecond; // the line opened at 0: a second of quiet

std::vector<std::uint8_t> bytes(std::size_t count)
{
    std::vector<std::uint8_t> b(count);
    for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// The board at a divisor's speed, 8N1, with a receive routine that records
// each byte and the time it reached the UART.
class Link : public ::testing::Test {
protected:
    explicit Link(Arrival kind = Arrival::AtOnce, std::uint16_t divisor = 1)
    {
        auto owned = std::make_unique<DescriptorFarEnd>(kind);
        far = owned.get();
        link.emplace(board, std::move(owned), 0, nullptr,
                     [this](const pc::line::LineNotice& notice) { told.push_back(notice); });
        board.outportb(pc::kCom1Base + LCR, LCR_DLAB, 0);
        board.outportb(pc::kCom1Base + DLL, static_cast<std::uint8_t>(divisor), 0);
        board.outportb(pc::kCom1Base + DLM, static_cast<std::uint8_t>(divisor >> 8), 0);
        board.outportb(pc::kCom1Base + LCR, 0x03, 0);
        board.cpu().setvect(0x0C, pc::InterruptHandler(&Link::routine, this));
        board.outportb(pc::kCom1Base + IER, IER_RDA, 0);
        board.outportb(pc::kCom1Base + MCR, MCR_OUT2, 0);
        board.outportb(pc::kPicBase + 1, 0xB8 & ~0x10, 0);
        c = board.uart().char_time();
    }
    static void routine(void* self)
    {
        auto* t = static_cast<Link*>(self);
        Nanoseconds at = t->board.uart().rx_ready_at() - t->board.uart().char_time();
        t->got.push_back({t->board.inportb(pc::kCom1Base + RBR, at), at});
        t->board.outportb(pc::kPicBase, 0x20, at);
    }
    // A wait that ended at `t`, what the descriptor says then, and the pass after it.
    void wake(Nanoseconds t)
    {
        pollfd p = link->wait_descriptor();
        if (p.fd >= 0) ::poll(&p, 1, 0);
        link->after_wait(p, t);
        link->pass(t);
    }
    bool watches_input() const { return link->wait_descriptor().events & POLLIN; }
    std::vector<Nanoseconds> times() const
    {
        std::vector<Nanoseconds> t;
        for (const pc::TimedByte& b : got) t.push_back(b.at);
        return t;
    }

    pc::Board board;
    std::optional<pc::SerialLink> link;
    DescriptorFarEnd* far;
    std::vector<pc::line::LineNotice> told;
    std::vector<pc::TimedByte> got;
    Nanoseconds c = 0;
};

TEST_F(Link, ALoneByteReachesTheUartAtItsReadAndTheLineIsWatchedAgain)
{
    wake(kStart - kMs); // watched, and nothing came
    far->write(bytes(1));
    wake(kStart);
    EXPECT_EQ(got, (std::vector<pc::TimedByte>{{0, kStart}}));
    EXPECT_TRUE(watches_input());
    EXPECT_EQ(link->next_due(pc::ArrivalWakes::grouped), pc::kNever) << "nothing is due by time alone";
}

// A far end that stores a whole frame and writes it back in one write (as
// instruments and Modbus slaves do): the bytes come one per character from
// the read on, never all at once with times in the past, so that a screen
// that empties the ring as they come loses none.
TEST_F(Link, OneWriteOfAWholeFrameAfterQuietIsPacedFromItsRead)
{
    const Nanoseconds t = 11 * pc::kSecond;
    wake(t - 10 * pc::kSecond); // watched through ten seconds of quiet
    far->write(bytes(600));
    wake(t);
    ASSERT_EQ(got.size(), 1u) << "the first byte at once, the rest on the wire";
    EXPECT_EQ(got[0].at, t);
    EXPECT_EQ(far->in_kernel(), 0u) << "read whole, held on the wire";
    EXPECT_FALSE(watches_input()) << "a stream: read again by time";
    EXPECT_EQ(link->next_due(pc::ArrivalWakes::grouped), t + pc::ReadSchedule::kGroupTime)
        << "the RX terminal wakes a group at a time";
    link->pass(t + 300 * c + c / 2);
    EXPECT_EQ(got.size(), 301u) << "no byte before its time";
    link->pass(t + 599 * c);
    ASSERT_EQ(got.size(), 600u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].byte, static_cast<std::uint8_t>(i));
        ASSERT_EQ(got[i].at, t + static_cast<Nanoseconds>(i) * c) << "byte " << i;
    }
}

// A tap's wait sends each byte on as it comes: it takes the wire's bytes
// two at a time, at the second's time, so that none waits more than a
// character, and the last at its own time.
TEST_F(Link, ATapsWaitTakesTheWiresBytesTwoAtATime)
{
    const Nanoseconds t = 11 * pc::kSecond;
    wake(t - pc::kSecond);
    far->write(bytes(5));
    pollfd p = link->wait_descriptor(pc::ArrivalWakes::paired);
    ::poll(&p, 1, 0);
    link->after_wait(p, t);
    link->pass(t, pc::ArrivalWakes::paired);
    std::vector<std::size_t> taken{got.size()};
    for (Nanoseconds due; (due = link->next_due(pc::ArrivalWakes::paired)) != pc::kNever;) {
        link->pass(due, pc::ArrivalWakes::paired);
        taken.push_back(got.size());
        EXPECT_LE(due - got[taken[taken.size() - 2]].at, c) << "none waits more than a character";
    }
    EXPECT_EQ(taken, (std::vector<std::size_t>{0, 2, 4, 5})) << "the first with the second";
    EXPECT_EQ(times(), (std::vector<Nanoseconds>{t, t + c, t + 2 * c, t + 3 * c, t + 4 * c}));
}

// A tap's wait watches a stream while the wire has room, so what it reads
// of a far end with no wire came as the wait woke: dated at its read, not
// back as an unwatched stream's bytes are (AStreamReadAtEveryPass... below).
TEST_F(Link, WhatATapsWatchedStreamReadsIsDatedAtItsRead)
{
    const auto paired_wake = [this](Nanoseconds t) {
        pollfd p = link->wait_descriptor(pc::ArrivalWakes::paired);
        if (p.fd >= 0) ::poll(&p, 1, 0);
        link->after_wait(p, t);
        link->pass(t, pc::ArrivalWakes::paired);
    };
    const Nanoseconds t = kStart;
    far->write(bytes(16));
    paired_wake(t);
    link->pass(t + 20 * c, pc::ArrivalWakes::paired);
    ASSERT_EQ(got.size(), 16u);
    ASSERT_TRUE(link->wait_descriptor(pc::ArrivalWakes::paired).events & POLLIN) << "a stream, watched";
    far->write(bytes(5));
    paired_wake(t + 5 * kMs);
    link->pass(t + 5 * kMs + 10 * c, pc::ArrivalWakes::paired);
    ASSERT_EQ(got.size(), 21u);
    EXPECT_EQ(got[16].at, t + 5 * kMs) << "came as the wait woke";
    EXPECT_EQ(got[20].at, t + 5 * kMs + 4 * c);
}

// When the bytes of a read can have been on the wire: a far end with no
// wire of its own hands its bytes over at once, never before the read; a
// serial device's kernel took them in at the line's speed, so they may be
// dated back, but never before the line was last found empty.
struct DatingRow {
    const char* name;
    Arrival kind;
    Nanoseconds found_empty_before; // how long before the read a watched wait saw nothing
    Nanoseconds first_before;       // how long before the read the first byte came, in characters
};

class Dating : public Link, public ::testing::WithParamInterface<DatingRow> {
protected:
    Dating() : Link(GetParam().kind) {}
};

TEST_P(Dating, TheFirstByteOfARead)
{
    const Nanoseconds t = 2 * kStart;
    wake(t - GetParam().found_empty_before * c);
    far->write(bytes(200));
    wake(t);
    link->pass(t + 400 * c);
    ASSERT_EQ(got.size(), 200u);
    EXPECT_EQ(got[0].at, t - GetParam().first_before * c);
    EXPECT_EQ(got[199].at, got[0].at + 199 * c);
}

INSTANTIATE_TEST_SUITE_P(
    Link, Dating,
    ::testing::Values(DatingRow{"pty_never_dated_back", Arrival::AtOnce, 1000, 0},
                      DatingRow{"device_dated_back_as_far_as_the_line_allows", Arrival::AtLineRate, 1000, 199},
                      DatingRow{"device_not_before_the_line_was_found_empty", Arrival::AtLineRate, 50, 50}),
    [](const ::testing::TestParamInfo<DatingRow>& row) { return row.param.name; });

// A far end that had the bytes sent to it early (a pseudo-terminal takes
// what the UART's FIFO holds ahead of the wire) answers at once; on a wire
// its answer comes after them, and so it does here.
TEST(LinkAnswer, AnAnswerComesAfterWhatWasSentBeforeIt)
{
    pc::Board board;
    auto owned = std::make_unique<DescriptorFarEnd>(Arrival::AtOnce);
    DescriptorFarEnd* far = owned.get();
    pc::SerialLink link(board, std::move(owned), 0, nullptr);
    board.outportb(pc::kCom1Base + LCR, 0x03, 0); // 9600 bps, as the BIOS left it
    const Nanoseconds c = board.uart().char_time();
    for (std::uint8_t b : {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}) board.outportb(pc::kCom1Base + THR, b, 0);
    link.pass(0);
    ASSERT_EQ(far->sent.size(), 8u) << "a request within a stream's worth of characters goes at once";
    far->write(bytes(9)); // the slave answers 3 ms later, before the request has left the UART
    pollfd p = link.wait_descriptor();
    p.revents = POLLIN;
    link.after_wait(p, 3 * kMs);
    link.pass(3 * kMs);
    EXPECT_EQ(link.bytes_received(), 0u) << "nothing of the answer before the request is out";
    link.pass(9 * c - 1);
    EXPECT_EQ(link.bytes_received(), 0u) << "nor as the request's last byte leaves: the answer begins only then";
    link.pass(9 * c);
    EXPECT_EQ(link.bytes_received(), 1u) << "the answer's first byte a character after the request's last has left";
}

// What THR holds goes to the line as soon as it is written; for a far end
// with no wire, which sees it at once, the FIFO holds a stream's worth, so
// no byte goes more than that ahead of its time.
TEST_F(Link, AFarEndWithNoWireGetsAStreamsWorthAhead)
{
    ASSERT_EQ(board.uart().tx_depth(), 16u) << "at 115200 bps, where 4 ms would be 47";
    for (std::size_t i = 0; i < 20; ++i) board.outportb(pc::kCom1Base + THR, static_cast<std::uint8_t>(i), 0);
    link->pass(0);
    ASSERT_EQ(far->sent.size(), pc::SerialLink::kNoWireFifo) << "a write to a full FIFO is lost, as on the chip";
    for (std::size_t i = 0; i < far->sent.size(); ++i)
        EXPECT_EQ(far->sent[i].at, static_cast<Nanoseconds>(i + 1) * c) << "each with its time";
}

class LinkToADevice : public Link {
protected:
    LinkToADevice() : Link(Arrival::AtLineRate) {}
};

TEST_F(LinkToADevice, GetsTheWholeFifoAtOnce)
{
    std::size_t fifo = board.uart().tx_depth();
    EXPECT_EQ(fifo, 47u) << "4 ms at 115200 bps: its own UART paces them";
    for (std::size_t i = 0; i < fifo; ++i) board.outportb(pc::kCom1Base + THR, static_cast<std::uint8_t>(i), 0);
    link->pass(0);
    EXPECT_EQ(far->sent.size(), fifo);
}

TEST_F(Link, AStreamIsNotWatchedAndEndsWhenAGroupBringsLittle)
{
    Nanoseconds t = kStart;
    far->write(bytes(16));
    wake(t);
    EXPECT_FALSE(watches_input()) << "16 bytes in a read: a stream, its next burst not watched for";
    const Nanoseconds group = pc::ReadSchedule::kGroupTime; // more than 16 characters at 115200 bps
    EXPECT_EQ(link->next_due(pc::ArrivalWakes::none), t + group) << "a wait that would sleep wakes at the group's end";
    far->write(bytes(50));
    wake(t + kMs); // a pass the machine makes anyway
    EXPECT_EQ(far->in_kernel(), 0u) << "read, since the machine is awake";
    far->write(bytes(65));
    wake(t + group);
    EXPECT_EQ(far->in_kernel(), 0u);
    EXPECT_FALSE(watches_input()) << "the group brought a stream's worth: it still flows";
    EXPECT_EQ(link->next_due(pc::ArrivalWakes::none), t + 2 * group);
    far->write(bytes(3));
    wake(t + 2 * group);
    EXPECT_TRUE(watches_input()) << "a group of 3: the stream has ended";
    link->pass(t + 3 * group);
    EXPECT_EQ(got.size(), 16u + 50 + 65 + 3);
}

// The bytes a stream brings between its groups are taken as they come
// when the machine is awake (a loopback's polls): none waits for the group.
// Not watched, they came at any time since the line was found empty: they
// are dated back as far as the line's speed allows, so that a stream read
// a group at a time is not shown a group late.
TEST_F(Link, AStreamReadAtEveryPassIsNotHeldToItsGroups)
{
    Nanoseconds t = kStart;
    far->write(bytes(16));
    wake(t);
    far->write(bytes(5));
    wake(t + 5 * kMs);
    link->pass(t + 5 * kMs);
    ASSERT_EQ(got.size(), 21u);
    EXPECT_EQ(got[16].at, t + 5 * kMs - 4 * c) << "read at the pass, dated back by its length at the line's speed";
    far->write(bytes(200));
    wake(t + 6 * kMs);
    link->pass(t + 6 * kMs);
    ASSERT_GT(got.size(), 21u);
    EXPECT_EQ(got[21].at, t + 5 * kMs + c) << "never before the line was last found empty, nor the byte before";
}

// A far end that writes faster than the line (a TCP server's flood, a far
// end that writes 64-byte packets every millisecond, a server's flood of
// its protocol's own bytes) is held back by its kernel: the wire keeps no
// more than its capacity ahead, the rest waits unread, and the line's
// speed is read, in groups however late the wake-ups.
struct FloodRow {
    const char* name;
    bool protocol;
};

class LinkFlood : public ::testing::TestWithParam<FloodRow> {};

TEST_P(LinkFlood, IsReadAtTheLinesSpeedInGroupsHoweverLateTheWakeUps)
{
    for (Nanoseconds late : {Nanoseconds{0}, 50 * pc::kMicrosecond, 250 * pc::kMicrosecond, 3 * kMs}) {
        pc::Board board;
        auto owned = std::make_unique<DescriptorFarEnd>(Arrival::AtOnce);
        DescriptorFarEnd* far = owned.get();
        pc::SerialLink link(board, std::move(owned), 0, nullptr);
        board.outportb(pc::kCom1Base + LCR, LCR_DLAB, 0);
        board.outportb(pc::kCom1Base + DLL, 1, 0);
        board.outportb(pc::kCom1Base + LCR, 0x03, 0);
        int passes = 0;
        std::uint64_t before = 0;
        auto read_so_far = [&] { return GetParam().protocol ? far->protocol_read : link.bytes_received(); };
        for (Nanoseconds t = kStart; t < kStart + 2 * pc::kSecond;) {
            if (far->in_kernel() < 8192) {
                if (GetParam().protocol) far->write_protocol(8192 - far->in_kernel());
                else far->write(bytes(8192 - far->in_kernel()));
            }
            pollfd p = link.wait_descriptor();
            if (p.fd >= 0) ::poll(&p, 1, 0);
            link.after_wait(p, t);
            link.pass(t);
            if (t < kStart + pc::kSecond) before = read_so_far(); // the first second: the first backlog
            else ++passes;
            Nanoseconds next = link.wait_descriptor().events & POLLIN ? t : link.next_due(pc::ArrivalWakes::grouped);
            t = std::max(next, t + 1) + late;
        }
        std::uint64_t taken = read_so_far() - before;
        EXPECT_LE(passes, 1.1 * pc::kSecond / pc::ReadSchedule::kGroupTime)
            << "a pass a group, woken " << late << " ns late";
        // A flood of protocol bytes gets the allowance's sixteenth on top.
        double speed = GetParam().protocol ? 11520.0 * (1 + 1.0 / pc::ProtocolAllowance::kRefillChars) : 11520;
        EXPECT_NEAR(static_cast<double>(taken), speed, 150) << "the line's speed, woken " << late << " ns late";
    }
}

INSTANTIATE_TEST_SUITE_P(Link, LinkFlood, ::testing::Values(FloodRow{"data", false}, FloodRow{"protocol", true}),
                         [](const ::testing::TestParamInfo<FloodRow>& row) { return row.param.name; });

// A line's own bytes (telnet negotiation and answers) never cross a serial
// wire: a negotiation delays no data. Past the allowance they take their
// character times as data does, so a flood of them costs what a flood of
// data does, and the data behind it comes when the line would have brought it.
struct ProtocolRow {
    const char* name;
    std::size_t before;            // protocol bytes before the data
    std::size_t protocol_per_byte; // and before each data byte
};

class Protocol : public Link, public ::testing::WithParamInterface<ProtocolRow> {};

TEST_P(Protocol, BytesOfTheLinesOwnPastTheAllowanceTakeTheirTimeOnTheWire)
{
    const Nanoseconds t = kStart;
    far->write_protocol(GetParam().before);
    far->write(bytes(100), GetParam().protocol_per_byte);
    wake(t);
    link->pass(t + 10 * pc::kSecond);
    ASSERT_EQ(got.size(), 100u);
    std::size_t protocol = GetParam().before + 100 * GetParam().protocol_per_byte;
    const auto charged = static_cast<Nanoseconds>(protocol - std::min(protocol, pc::ProtocolAllowance::kBytes));
    EXPECT_EQ(got[0].at, t + charged * c) << "the data waits for what was charged, no more";
    EXPECT_EQ(got[99].at, t + (charged + 99) * c);
}

INSTANTIATE_TEST_SUITE_P(Link, Protocol,
                         ::testing::Values(ProtocolRow{"a_negotiation", 62, 0}, ProtocolRow{"a_flood", 600, 0},
                                           ProtocolRow{"a_flood_among_the_data", 600, 3}),
                         [](const ::testing::TestParamInfo<ProtocolRow>& row) { return row.param.name; });

// The allowance comes back a byte every 16 character times, and no more
// than the whole of it.
TEST_F(Link, TheProtocolAllowanceComesBackWithTime)
{
    Nanoseconds t = kStart;
    far->write_protocol(pc::ProtocolAllowance::kBytes);
    wake(t);
    t += 20 * pc::ProtocolAllowance::kRefillChars * c;
    far->write_protocol(21);
    far->write(bytes(1));
    wake(t);
    link->pass(t + pc::kSecond);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at, t + c) << "20 given back: one of 21 charged";

    t += pc::kSecond;
    far->write_protocol(pc::ProtocolAllowance::kBytes + 1);
    far->write(bytes(1));
    wake(t);
    link->pass(t + pc::kSecond);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].at, t + c) << "a long quiet gives back the whole allowance, no more";
}

// Bytes that waited in the far end's kernel because the wire was full
// follow the bytes before them back to back, however late they are read.
TEST_F(Link, WhatWaitedBehindAFullWireFollowsItBackToBack)
{
    far->write(bytes(pc::ReceiveWire::kCapacity + 500));
    wake(kStart);
    EXPECT_EQ(far->in_kernel(), 500u) << "the wire holds its capacity, the kernel the rest";
    EXPECT_FALSE(watches_input());
    wake(kStart + 20 * pc::kSecond); // the machine slept long
    ASSERT_EQ(got.size(), pc::ReceiveWire::kCapacity + 500);
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i].at - got[i - 1].at, c) << "byte " << i;
}

TEST_F(Link, ALineThatWillNotReadIsNotWatchedForInput)
{
    far->reads_input = false;
    EXPECT_FALSE(watches_input()) << "its input waits until it reads again, without waking the machine";
    far->reads_input = true;
    EXPECT_TRUE(watches_input());
}

TEST_F(Link, BytesAFullLineCouldNotTakeGoWhenItHasRoomAndLate)
{
    far->room = 2;
    for (std::uint8_t b : {1, 2, 3, 4}) board.outportb(pc::kCom1Base + THR, b, 0);
    link->pass(0);
    ASSERT_EQ(far->sent.size(), 2u);
    EXPECT_TRUE(link->transmitter_blocked());
    EXPECT_TRUE(link->wait_descriptor().events & POLLOUT);
    EXPECT_EQ(link->bytes_sent(), 2u) << "what the line took, not what the UART wrote";
    link->pass(10 * c);
    EXPECT_EQ(far->sent.size(), 2u) << "no room yet";
    far->room = 10;
    link->pass(20 * c);
    ASSERT_EQ(far->sent.size(), 4u);
    EXPECT_EQ(far->sent[1].at, 2 * c) << "on time while the line took them";
    EXPECT_EQ(far->sent[2].at, 21 * c) << "the rest from when it had room";
    EXPECT_EQ(far->sent[3].at, 22 * c);
    EXPECT_FALSE(link->transmitter_blocked());
    EXPECT_EQ(link->bytes_sent(), 4u);
}

TEST_F(Link, WhatTheLineTellsGoesToTheSinkOnceInOrder)
{
    using Kind = pc::line::LineNotice::Kind;
    far->notices = {{Kind::Refused, "kept 9600 bps"}, {Kind::Lost, "gone"}};
    link->pass(kStart);
    far->notices = {{Kind::Back, "back"}};
    link->pass(kStart + kMs);
    link->pass(kStart + 2 * kMs);
    EXPECT_EQ(told, (std::vector<pc::line::LineNotice>{
                        {Kind::Refused, "kept 9600 bps"}, {Kind::Lost, "gone"}, {Kind::Back, "back"}}));
}

// At the end of a run its owner asks for the line's error counts: what
// they tell goes to the sink, and the counts to the log after it.
TEST(LinkErrors, AreReadWhenAskedToldAndLogged)
{
    using Kind = pc::line::LineNotice::Kind;
    const std::string path = ::testing::TempDir() + "link-errors.log";
    {
        pc::Ending ending;
        pc::TrafficLog log(path, 0, ending);
        log.keep();
        pc::Board board;
        auto owned = std::make_unique<DescriptorFarEnd>(Arrival::AtLineRate);
        DescriptorFarEnd* far = owned.get();
        std::vector<pc::line::LineNotice> told;
        pc::SerialLink link(board, std::move(owned), 0, &log,
                            [&told](const pc::line::LineNotice& notice) { told.push_back(notice); });
        EXPECT_EQ(link.read_line_errors(kStart), std::nullopt) << "a line that keeps none";
        far->errors = pc::line::LineErrors{.framing = 2, .overrun = 1};
        far->notices = {{Kind::Errors, "framing errors: is the far end at 9600 bps?"}};
        EXPECT_EQ(link.read_line_errors(2 * kStart), far->errors);
        EXPECT_EQ(told,
                  (std::vector<pc::line::LineNotice>{{Kind::Errors, "framing errors: is the far end at 9600 bps?"}}))
            << "told as soon as it is read";
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("# 2.", 0) == 0) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "# 2.000000 framing errors: is the far end at 9600 bps?",
                         "# 2.000000 errors the device counted: framing 2, parity 0, overrun 1, break 0"}));
    std::remove(path.c_str());
}

} // namespace
