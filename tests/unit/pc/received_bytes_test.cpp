// Received bytes on the whole stand-in PC, on the manual clock: far ends of
// every shape give the UART every byte in order, each a character time after
// the one before at the soonest and none before it can have been on the
// wire, and a program that empties the ring as the RX terminal does loses
// none; and an interrupt routine of the program's that waits for the
// transmitter cannot make a byte overtake another.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "pc/line/sim.h"
#include "pc/read_schedule.h"
#include "pc/services.h"
#include "serial/com.h"
#include "support/descriptor_far_end.h"
#include "support/program_fixture.h"

namespace {

using pc::Nanoseconds;
using pc::line::Arrival;
using testing_support::DescriptorFarEnd;
using testing_support::PortWorld;
using testing_support::ScriptedLine;

// One write of the far end: its bytes, and the quiet before it.
struct Write {
    Nanoseconds gap;
    std::vector<std::uint8_t> bytes;
};

// Chunks of 1 to 30000 bytes (most small, some large), after gaps of
// nothing to ten seconds, about `total` bytes in all; the bytes count on so
// that a loss or a repeat shows.
std::vector<Write> schedule(std::uint32_t seed, std::size_t total)
{
    std::mt19937 random(seed);
    std::vector<Write> writes;
    std::size_t count = 0;
    while (count < total) {
        Write w;
        std::uint32_t size_class = random() % 4;
        std::size_t most = size_class == 0 ? 1 : size_class == 1 ? 64 : size_class == 2 ? 2000 : 30000;
        std::size_t size = 1 + random() % most;
        std::uint32_t gap_class = random() % 3;
        w.gap = gap_class == 0   ? 0
                : gap_class == 1 ? static_cast<Nanoseconds>(random() % 20) * pc::kMillisecond
                                 : static_cast<Nanoseconds>(random() % 10'000) * pc::kMillisecond;
        for (std::size_t i = 0; i < size; ++i) w.bytes.push_back(static_cast<std::uint8_t>(count++));
        writes.push_back(std::move(w));
    }
    return writes;
}

struct Received {
    std::vector<pc::TimedByte> at_uart; // as the receive routine took them from RBR
    std::vector<std::uint8_t> read;     // as the program took them from the ring
};

// The program empties the ring as the RX terminal does: it takes every
// byte there is, then waits for the next interrupt.
Received run_rx_terminal(PortWorld& port, std::size_t total)
{
    Received r;
    pc::Board& board = port.world.machine.board();
    board.set_port_trace([&](std::uint16_t p, std::uint8_t value, pc::PortDirection direction) {
        if (p != pc::kCom1Base || direction != pc::PortDirection::In || (board.uart().lcr() & pc::uart::LCR_DLAB))
            return;
        r.at_uart.push_back({value, board.uart().rx_ready_at() - board.uart().char_time()});
    });
    while (r.read.size() < total) {
        char c;
        if (scopetest::readchr(&c) == 0) r.read.push_back(static_cast<std::uint8_t>(c));
        else pc::kbhit();
    }
    board.set_port_trace({});
    return r;
}

struct Shape {
    const char* name;
    Arrival kind;
    std::uint16_t divisor;
};

class RandomSchedules : public ::testing::TestWithParam<Shape> {};

TEST_P(RandomSchedules, GiveTheUartEveryByteInOrderPacedAndNoneEarly)
{
    const Shape& shape = GetParam();
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<Write> writes = schedule(seed, shape.divisor >= 12 ? 20'000 : 60'000);
        std::vector<std::uint8_t> sent;
        for (const Write& w : writes) sent.insert(sent.end(), w.bytes.begin(), w.bytes.end());

        DescriptorFarEnd* far = nullptr;
        ScriptedLine* simulated = nullptr;
        std::unique_ptr<pc::line::Line> line;
        if (shape.kind == Arrival::Timed) {
            auto owned = std::make_unique<ScriptedLine>();
            simulated = owned.get();
            line = std::move(owned);
        } else {
            auto owned = std::make_unique<DescriptorFarEnd>(shape.kind);
            far = owned.get();
            line = std::move(owned);
        }
        PortWorld port(std::move(line), shape.divisor);
        const Nanoseconds c = port.world.machine.board().uart().char_time();
        const Nanoseconds start = port.world.now();
        // A serial device's kernel takes its bytes in one a character; a
        // pseudo-terminal or a socket, and a simulated far end, whole.
        Nanoseconds at = start;
        std::vector<Nanoseconds> earliest;
        for (const Write& w : writes) {
            at += w.gap;
            if (shape.kind == Arrival::AtLineRate) {
                for (std::uint8_t b : w.bytes) {
                    at += c;
                    far->write_at(at, {b});
                    earliest.push_back(start);
                }
            } else {
                if (far) far->write_at(at, w.bytes);
                else simulated->arrive_at(at, w.bytes);
                earliest.insert(earliest.end(), w.bytes.size(), at);
            }
        }
        Received r = run_rx_terminal(port, sent.size());
        ASSERT_EQ(r.read, sent) << "the ring gave the program every byte, in order";
        ASSERT_EQ(r.at_uart.size(), sent.size()) << "no byte lost or repeated at the UART";
        // A pseudo-terminal's bytes never before the line was last found
        // empty before their read (a stream, not watched, may have had
        // them since); a device's may be dated back further.
        if (shape.kind == Arrival::AtOnce) {
            for (std::size_t i = 0; i < sent.size(); ++i) {
                auto after = std::lower_bound(far->drained_at.begin(), far->drained_at.end(), far->reads[i].at);
                earliest[i] = after == far->drained_at.begin() ? start : *std::prev(after);
            }
        }
        for (std::size_t i = 0; i < sent.size(); ++i) {
            ASSERT_EQ(r.at_uart[i].byte, sent[i]) << "byte " << i;
            ASSERT_GE(r.at_uart[i].at, earliest[i]) << "byte " << i << " before it can have been on the wire";
            if (i > 0) {
                ASSERT_GE(r.at_uart[i].at - r.at_uart[i - 1].at, c) << "byte " << i << " faster than the line";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReceivedBytes, RandomSchedules,
    ::testing::Values(Shape{"pty_115200", Arrival::AtOnce, 1}, Shape{"pty_9600", Arrival::AtOnce, 12},
                      Shape{"pty_1200", Arrival::AtOnce, 96}, Shape{"device_115200", Arrival::AtLineRate, 1},
                      Shape{"device_9600", Arrival::AtLineRate, 12}, Shape{"simulated_115200", Arrival::Timed, 1},
                      Shape{"simulated_1200", Arrival::Timed, 96}),
    [](const ::testing::TestParamInfo<Shape>& row) { return row.param.name; });

// A slave that answers the moment it has the request's last byte, behind a
// descriptor of either kind: a pseudo-terminal gets the request before the
// wire would have carried it (the transmitter runs up to a FIFO ahead), and
// reads at once. The answer's first byte still reaches the UART a whole
// character after the request's last byte has left it, at the soonest: it
// began on the wire only then.
struct AnswerRow {
    const char* name;
    Arrival kind;
    std::uint16_t divisor;
};

class FastSlave : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(FastSlave, AnswersAWholeCharacterAfterTheRequestAtTheSoonest)
{
    const AnswerRow& row = GetParam();
    std::mt19937 random(7);
    for (int exchange = 0; exchange < 20; ++exchange) {
        auto owned = std::make_unique<DescriptorFarEnd>(row.kind);
        DescriptorFarEnd* far = owned.get();
        PortWorld port(std::move(owned), row.divisor);
        const Nanoseconds c = port.world.machine.board().uart().char_time();
        const std::size_t request = 1 + random() % 40, answer = 1 + random() % 40;
        SCOPED_TRACE(std::to_string(request) + " bytes asked, " + std::to_string(answer) + " answered");
        far->after_send = [&] {
            if (far->sent.size() == request) far->write(std::vector<std::uint8_t>(answer, 0x5A));
        };
        for (std::size_t i = 0; i < request; ++i) scopetest::trans(0xA5);
        Received r = run_rx_terminal(port, answer);
        ASSERT_EQ(far->sent.size(), request);
        ASSERT_EQ(r.at_uart.size(), answer);
        const Nanoseconds request_left = far->sent.back().at;
        EXPECT_GE(r.at_uart.front().at, request_left + c) << "the first answer byte whole before it could be";
    }
}

INSTANTIATE_TEST_SUITE_P(ReceivedBytes, FastSlave,
                         ::testing::Values(AnswerRow{"pty_115200", Arrival::AtOnce, 1},
                                           AnswerRow{"pty_9600", Arrival::AtOnce, 12},
                                           AnswerRow{"pty_1200", Arrival::AtOnce, 96},
                                           AnswerRow{"device_115200", Arrival::AtLineRate, 1},
                                           AnswerRow{"device_9600", Arrival::AtLineRate, 12}),
                         [](const ::testing::TestParamInfo<AnswerRow>& row) { return row.param.name; });

// Every system call slowed (under strace, on a loaded machine): each read
// of the line takes more than two character times. A stream is still read
// and shown a group at a time, as when calls are quick, whether the far end
// is always ahead of the line or paced at its speed; never a few bytes at
// every pass.
struct SlowRow {
    const char* name;
    bool paced; // 16 bytes every 16 character times; else all written at the start
    // A read when the wire has room again; for a paced far end also one at
    // each group's end, which tells whether the line still flows.
    int reads_per_group;
};

class SlowSystemCalls : public ::testing::TestWithParam<SlowRow> {};

TEST_P(SlowSystemCalls, LeaveAStreamReadAGroupAtATime)
{
    constexpr std::size_t kTotal = 16 * 1024;
    int quick_reads = 0;
    for (Nanoseconds cost : {Nanoseconds{0}, 200 * pc::kMicrosecond}) {
        SCOPED_TRACE("each read takes " + std::to_string(cost) + " ns");
        auto owned = std::make_unique<DescriptorFarEnd>(Arrival::AtOnce);
        DescriptorFarEnd* far = owned.get();
        PortWorld port(std::move(owned), 1);
        const Nanoseconds c = port.world.machine.board().uart().char_time();
        far->before_read = [&] { port.world.clock.wait(port.world.now() + cost, {}); };
        std::vector<std::uint8_t> sent;
        for (std::size_t i = 0; i < kTotal; ++i) sent.push_back(static_cast<std::uint8_t>(i));
        if (GetParam().paced) {
            far->writes_wake = false;
            for (std::size_t i = 0; i < kTotal; i += 16)
                far->write_at(port.world.now() + static_cast<Nanoseconds>(i) * c,
                              std::vector<std::uint8_t>(sent.begin() + static_cast<std::ptrdiff_t>(i),
                                                        sent.begin() + static_cast<std::ptrdiff_t>(i + 16)));
            far->run(port.world.now());
        } else {
            far->write(sent);
        }
        Received r = run_rx_terminal(port, kTotal);
        ASSERT_EQ(r.read, sent);
        // A group is a group time of the line.
        const int groups = static_cast<int>(kTotal / static_cast<std::size_t>(pc::ReadSchedule::kGroupTime / c));
        if (cost == 0) {
            quick_reads = far->read_calls;
            EXPECT_LE(quick_reads, GetParam().reads_per_group * groups + groups / 4);
        } else {
            EXPECT_LE(far->read_calls, 2 * quick_reads) << "reads with slow calls against quick ones";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ReceivedBytes, SlowSystemCalls,
                         ::testing::Values(SlowRow{"ahead", false, 1}, SlowRow{"paced", true, 2}),
                         [](const ::testing::TestParamInfo<SlowRow>& row) { return row.param.name; });

// A receive routine that sends each byte back, waiting for room in the
// transmitter as a DOS driver's would: its wait runs the machine while the
// byte it serves is still being delivered.
void echo_each_byte()
{
    std::uint8_t byte = pc::inportb(pc::kCom1Base + pc::uart::RBR);
    while (!(pc::inportb(pc::kCom1Base + pc::uart::LSR) & pc::uart::LSR_THRE)) {
    }
    pc::outportb(pc::kCom1Base + pc::uart::THR, byte);
    pc::outportb(pc::kPicBase, 0x20);
}

TEST(InterruptRoutine, ThatWaitsForTheTransmitterSeesEveryByteOnceInOrder)
{
    auto owned = std::make_unique<ScriptedLine>();
    ScriptedLine* line = owned.get();
    PortWorld port(std::move(owned), 1);
    pc::setvect(0x0C, echo_each_byte);
    std::vector<std::uint8_t> burst(200);
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i);
    line->arrive_at(port.world.now(), burst);
    // A long pause: the whole burst is due at its end, more than the
    // transmit FIFO holds, so the routine's LSR reads wait.
    pc::delay(50);
    pc::delay(50);
    EXPECT_EQ(line->sent(), burst);
}

} // namespace
