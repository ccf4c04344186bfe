// What joins the UART to a line on a descriptor, pass by pass on a time the
// test steps: how much a read may take, when the descriptor is watched,
// when the next read is due, and bytes a full line could not take.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "pc/board.h"
#include "pc/fd.h"
#include "pc/line/fd_line.h"
#include "pc/serial_link.h"

namespace {

using pc::Nanoseconds;
using namespace pc::uart;

constexpr Nanoseconds kMs = pc::kMillisecond;
constexpr Nanoseconds kStart = pc::kSecond; // the receiver has been ready since 0: a second of quiet

// A line on a descriptor whose input and output room the test decides.
// Input is data, or bytes of the line's own protocol that give none.
class DescriptorLine final : public pc::line::Line {
public:
    struct Incoming {
        std::uint8_t byte;
        bool protocol;
    };

    int descriptor() const override { return m_wakeup.fd(); }
    void receive(Nanoseconds now, Nanoseconds char_time, std::size_t most, std::vector<pc::TimedByte>& into) override
    {
        ++reads;
        m_protocol = 0;
        std::vector<std::uint8_t> got;
        while (most-- > 0 && !input.empty()) {
            if (input.front().protocol) ++m_protocol;
            else got.push_back(input.front().byte);
            input.pop_front();
        }
        if (!got.empty()) pc::line::append_read(got, now, char_time, into);
    }
    std::size_t protocol_bytes_received() const override { return m_protocol; }
    bool wants_readable() const override { return readable; }
    std::size_t send(std::span<const pc::TimedByte> bytes) override
    {
        std::size_t taken = std::min(bytes.size(), room);
        room -= taken;
        sent.insert(sent.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        return taken;
    }

    std::vector<pc::line::LineNotice> take_notices() override { return std::move(notices); }

    std::deque<Incoming> input;
    std::vector<pc::line::LineNotice> notices;
    bool readable = true;
    std::size_t room = 1 << 20;
    std::vector<pc::TimedByte> sent;
    int reads = 0;

private:
    pc::Wakeup m_wakeup;
    std::size_t m_protocol = 0;
};

// 115200 bps, 8N1; the receiver's interrupt off: the UART only counts.
void set_115200(pc::Board& board)
{
    board.outportb(pc::kCom1Base + LCR, LCR_DLAB, 0);
    board.outportb(pc::kCom1Base + DLL, 1, 0);
    board.outportb(pc::kCom1Base + LCR, 0x03, 0);
}

class Link : public ::testing::Test {
protected:
    Link()
    {
        auto owned = std::make_unique<DescriptorLine>();
        line = owned.get();
        link.emplace(board, std::move(owned), nullptr,
                     [this](const pc::line::LineNotice& notice) { told.push_back(notice); });
        set_115200(board);
    }
    void arrive(std::size_t count, bool protocol = false)
    {
        for (std::size_t i = 0; i < count; ++i) line->input.push_back({static_cast<std::uint8_t>(i), protocol});
    }
    bool watches_input() const { return link->wait_descriptor().events & POLLIN; }

    pc::Board board;
    std::optional<pc::SerialLink> link;
    DescriptorLine* line;
    std::vector<pc::line::LineNotice> told;
    const Nanoseconds c = pc::char_time_ns(3, 1);
};

TEST_F(Link, ALoneByteIsTakenAtOnceAndTheLineWatchedAgain)
{
    arrive(1);
    link->pass(kStart);
    EXPECT_TRUE(line->input.empty());
    EXPECT_TRUE(watches_input());
    EXPECT_EQ(link->next_due(false), pc::kNever) << "nothing is due by time alone";
}

TEST_F(Link, AStreamIsReadInGroupsAndEndsWhenAGroupFindsLittle)
{
    Nanoseconds t = kStart;
    arrive(16);
    link->pass(t);
    EXPECT_FALSE(watches_input()) << "16 bytes in a read: a stream, its next burst not watched for";
    const Nanoseconds group = pc::SerialLink::kStreamPass; // 10 ms, more than 16 characters at 115200 bps
    EXPECT_EQ(link->next_due(false), t + group);
    link->pass(t + kMs); // a pass for something else, finding nothing
    EXPECT_FALSE(watches_input()) << "only the group's read decides";
    arrive(115);
    link->pass(t + group);
    EXPECT_TRUE(line->input.empty()) << "the group takes what came meanwhile";
    EXPECT_EQ(link->next_due(false), t + 2 * group);
    arrive(3);
    link->pass(t + 2 * group);
    EXPECT_TRUE(watches_input()) << "a group of 3: the stream has ended";
}

TEST_F(Link, ReadsNoFasterThanTheLineAndReadsABacklogAtOnce)
{
    arrive(600);
    link->pass(kStart);
    EXPECT_TRUE(line->input.empty()) << "after a second of quiet, a backlog may all have come at the line's speed";
    arrive(1000);
    link->pass(kStart + 10 * c);
    // Ten characters' time, and the FIFO's time ahead (47 characters at 115200 bps).
    EXPECT_EQ(1000 - line->input.size(), 10u + board.uart().tx_depth());
}

// A flood of the line's own bytes (telnet negotiation) costs what a flood
// of data does: read no faster than the line brings them.
struct FloodRow {
    const char* name;
    std::size_t data, protocol; // of each 4 bytes that arrive
};

class Flood : public Link, public ::testing::WithParamInterface<FloodRow> {
protected:
    void flood(std::size_t count)
    {
        for (std::size_t i = 0; i < count; i += 4) {
            arrive(GetParam().data);
            arrive(GetParam().protocol, true);
        }
    }
};

TEST_P(Flood, ProtocolBytesCountAgainstTheSameLineRateAsData)
{
    flood(600);
    link->pass(kStart);
    EXPECT_TRUE(line->input.empty()) << "after a second of quiet, a backlog is taken at once";
    flood(1000);
    Nanoseconds group = link->next_due(false);
    ASSERT_GT(group, kStart);
    link->pass(group);
    // The time since the backlog, and the FIFO's time ahead.
    std::size_t expected = static_cast<std::size_t>((group - kStart) / c) + board.uart().tx_depth();
    EXPECT_NEAR(static_cast<double>(1000 - line->input.size()), static_cast<double>(expected), 1.0);
    EXPECT_GT(link->next_due(false), group) << "nothing more is due at once";
}

INSTANTIATE_TEST_SUITE_P(Link, Flood,
                         ::testing::Values(FloodRow{"data", 4, 0}, FloodRow{"protocol", 0, 4}, FloodRow{"mixed", 1, 3}),
                         [](const ::testing::TestParamInfo<FloodRow>& row) { return row.param.name; });

TEST_F(Link, AStreamIsNotDueBeforeTheReceiverIsReadyForIt)
{
    // Each read of a pass takes its bytes to have come back to back by now,
    // so a big backlog keeps the receiver busy past the stream's next group;
    // the next read is due when the receiver is ready, not before.
    arrive(20000);
    link->pass(kStart);
    Nanoseconds due = link->next_due(false);
    EXPECT_GT(due, kStart + pc::SerialLink::kStreamPass);
    std::size_t left = line->input.size();
    ASSERT_GT(left, 0u);
    link->pass(due);
    EXPECT_LT(line->input.size(), left) << "read once due";
}

TEST_F(Link, ALineThatWillNotReadIsNotWatchedForInput)
{
    line->readable = false;
    EXPECT_FALSE(watches_input()) << "its input waits until it reads again, without waking the machine";
    line->readable = true;
    EXPECT_TRUE(watches_input());
}

TEST_F(Link, InputWhileTheReceiverIsBusyIsReadWhenItIsReady)
{
    // Short reads (no stream) far faster than the line: the receiver runs
    // ahead of the wire until its FIFO's time is used up.
    Nanoseconds t = kStart;
    arrive(1);
    std::size_t offered = 1;
    link->pass(t);
    for (int i = 0; i < 10 && watches_input(); ++i) {
        t += c;
        arrive(15);
        offered += 15;
        link->on_ready(POLLIN, t);
        link->pass(t);
    }
    ASSERT_FALSE(line->input.empty()) << "the receiver could not take them all";
    EXPECT_FALSE(watches_input()) << "no spinning on input that cannot be taken yet";
    Nanoseconds ready = link->next_due(false);
    EXPECT_GT(ready, t);
    EXPECT_LE(ready, t + 30 * c) << "once the receiver can take 16 more";
    link->pass(ready);
    EXPECT_LT(line->input.size(), 15u) << "taken once the receiver is ready";
    EXPECT_EQ(link->bytes_received(), offered - line->input.size()) << "every byte delivered is counted";
}

// A peer that sends faster than the line, for ever (a TCP server's flood;
// more than two reads take waiting at each pass),
// with the machine waking late by anything from nothing to a group's time:
// the link reads it in groups at the line's speed, never a pass a byte.
TEST(LinkFlood, IsReadInGroupsHoweverLateTheWakeUps)
{
    for (Nanoseconds late : {Nanoseconds{0}, 50 * pc::kMicrosecond, 250 * pc::kMicrosecond, 3 * kMs}) {
        pc::Board board;
        auto owned = std::make_unique<DescriptorLine>();
        DescriptorLine* line = owned.get();
        pc::SerialLink link(board, std::move(owned), nullptr);
        set_115200(board);
        link.pass(kStart); // a quiet line, watched for input, when the flood begins
        int passes = 0;
        std::size_t taken = 0;
        for (Nanoseconds t = kStart; t < kStart + 2 * pc::kSecond;) {
            while (line->input.size() < 8192) line->input.push_back({0x41, false});
            std::size_t before = line->input.size();
            link.pass(t);
            if (t >= kStart + pc::kSecond) { // the second second, past the first backlog
                taken += before - line->input.size();
                ++passes;
            }
            if (link.wait_descriptor().events & POLLIN) {
                t += late;
                link.on_ready(POLLIN, t);
            } else {
                t = std::max(link.next_due(false), t) + late;
            }
        }
        EXPECT_LE(passes, 110) << "a pass a group (10 ms), woken " << late << " ns late";
        EXPECT_NEAR(static_cast<double>(taken), 11520, 150) << "the line's speed, woken " << late << " ns late";
    }
}

TEST_F(Link, APassRightAfterAReadDoesNotReadAgain)
{
    arrive(1);
    link->pass(kStart);
    int reads = line->reads;
    link->pass(kStart + c / 2);
    EXPECT_EQ(line->reads, reads) << "nothing can have come within a character's time";
    link->on_ready(POLLIN, kStart + c / 2);
    link->pass(kStart + c / 2);
    EXPECT_EQ(line->reads, reads + 1) << "unless the wait says so";
}

TEST_F(Link, BytesAFullLineCouldNotTakeGoWhenItHasRoomAndLate)
{
    line->room = 2;
    for (std::uint8_t b : {1, 2, 3, 4}) board.outportb(pc::kCom1Base + THR, b, 0);
    link->pass(0);
    ASSERT_EQ(line->sent.size(), 2u);
    EXPECT_TRUE(link->transmitter_blocked());
    EXPECT_TRUE(link->wait_descriptor().events & POLLOUT);
    EXPECT_EQ(link->bytes_sent(), 2u) << "what the line took, not what the UART wrote";
    link->pass(10 * c);
    EXPECT_EQ(line->sent.size(), 2u) << "no room yet";
    line->room = 10;
    link->on_ready(POLLOUT, 20 * c);
    link->pass(20 * c);
    ASSERT_EQ(line->sent.size(), 4u);
    EXPECT_EQ(line->sent[1].at, 2 * c) << "on time while the line took them";
    EXPECT_EQ(line->sent[2].at, 21 * c) << "the rest from when it had room";
    EXPECT_EQ(line->sent[3].at, 22 * c);
    EXPECT_FALSE(link->transmitter_blocked());
    EXPECT_EQ(link->bytes_sent(), 4u);
}

TEST_F(Link, WhatTheLineTellsGoesToTheSinkOnceInOrder)
{
    using Kind = pc::line::LineNotice::Kind;
    line->notices = {{Kind::Refused, "kept 9600 bps"}, {Kind::Lost, "gone"}};
    link->pass(kStart);
    line->notices = {{Kind::Back, "back"}};
    link->pass(kStart + kMs);
    link->pass(kStart + 2 * kMs);
    EXPECT_EQ(told, (std::vector<pc::line::LineNotice>{
                        {Kind::Refused, "kept 9600 bps"}, {Kind::Lost, "gone"}, {Kind::Back, "back"}}));
}

} // namespace
