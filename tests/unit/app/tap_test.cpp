// A tap on the stand-in PC, on the manual clock: a master's request sent
// on to the device a character or two after each byte came, and the
// slave's answer back the same way; a flood both ways at once arriving
// whole and in order; a far end that takes nothing holding the other side
// back, with nothing lost; two quiet lines costing no wake-up.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/run/tap.h"
#include "pc/clock.h"
#include "support/descriptor_far_end.h"
#include "support/program_fixture.h"

namespace {

using pc::ComPort;
using pc::Nanoseconds;
using testing_support::DescriptorFarEnd;

constexpr Nanoseconds kMs = pc::kMillisecond;

std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
    return bytes;
}

std::vector<std::uint8_t> bytes_of(const std::vector<pc::TimedByte>& sent)
{
    std::vector<std::uint8_t> bytes;
    for (const pc::TimedByte& b : sent) bytes.push_back(b.byte);
    return bytes;
}

// A far end on no descriptor that takes nothing while it refuses, as one
// whose buffer stays full.
class RefusingLine final : public pc::line::SimulatedLine {
public:
    std::size_t send(std::span<const pc::TimedByte> bytes) override
    {
        if (refusing) return 0;
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        return bytes.size();
    }
    bool refusing = true;
    std::vector<pc::TimedByte> sent;
};

// The stand-in PC with the device's far end on COM1 and the
// application's on COM2, and the tap at `divisor`'s speed.
template <class App = DescriptorFarEnd> struct Tapped {
    explicit Tapped(std::uint16_t divisor, app::Tap::Followed followed = {})
    {
        auto device_line = std::make_unique<DescriptorFarEnd>();
        auto app_line = std::make_unique<App>();
        device = device_line.get();
        app = app_line.get();
        pc::Machine::Parts parts{clock, ending, console, keyboard, std::move(device_line)};
        parts.com2_line = std::move(app_line);
        machine = std::make_unique<pc::Machine>(std::move(parts));
        tap = std::make_unique<app::Tap>(*machine, divisor, std::move(followed));
        c = machine->board().uart().char_time();
    }
    void run_until(const std::function<bool()>& done, Nanoseconds limit = 60 * pc::kSecond)
    {
        tap->run(done, clock.now() + limit);
    }

    pc::ManualClock clock{pc::kSecond};
    pc::Ending ending;
    testing_support::CaptureScreen screen;
    pc::Console console{screen};
    testing_support::TestKeyboard keyboard;
    DescriptorFarEnd* device;
    App* app;
    std::unique_ptr<pc::Machine> machine;
    std::unique_ptr<app::Tap> tap;
    Nanoseconds c = 0;
};

// A master's request written at once on the application side comes in at
// the line's speed from its read; each of its bytes goes on to the device
// two characters after it came at the most, and the slave's answer back.
TEST(Tap, EachByteGoesOnACharacterOrTwoAfterItCameBothWays)
{
    for (std::uint16_t divisor : {std::uint16_t{12}, std::uint16_t{1}}) {
        SCOPED_TRACE(divisor);
        Tapped t(divisor);
        const auto request = pattern(8, 1), answer = pattern(25, 2);
        const Nanoseconds asked = t.clock.now() + 10 * kMs;
        t.app->write_at(asked, request);
        t.device->after_send = [&] {
            if (t.device->sent.size() == request.size()) t.device->write_at(t.device->sent.back().at + 5 * kMs, answer);
        };
        t.run_until([&] { return t.app->sent.size() == answer.size(); });
        ASSERT_EQ(bytes_of(t.device->sent), request);
        ASSERT_EQ(bytes_of(t.app->sent), answer);
        for (std::size_t i = 0; i < request.size(); ++i) {
            // Byte i came in whole at `asked` and a character each after it.
            const Nanoseconds came = asked + static_cast<Nanoseconds>(i) * t.c;
            EXPECT_LE(t.device->sent[i].at - came, 2 * t.c) << "request byte " << i;
            EXPECT_GE(t.device->sent[i].at - came, t.c) << "a byte goes on once it has come whole";
        }
        const Nanoseconds answered = t.device->sent.back().at + 5 * kMs;
        for (std::size_t i = 0; i < answer.size(); ++i) {
            const Nanoseconds came = answered + static_cast<Nanoseconds>(i) * t.c;
            EXPECT_LE(t.app->sent[i].at - came, 2 * t.c) << "answer byte " << i;
        }
    }
}

TEST(Tap, AFloodBothWaysAtOnceArrivesWholeAndInOrder)
{
    Tapped t(1);
    const auto up = pattern(20000, 3), down = pattern(20000, 4);
    t.app->write(up);
    t.device->write(down);
    t.run_until([&] { return t.device->sent.size() == up.size() && t.app->sent.size() == down.size(); });
    EXPECT_EQ(bytes_of(t.device->sent), up);
    EXPECT_EQ(bytes_of(t.app->sent), down);
    EXPECT_EQ(t.machine->link(ComPort::com1).bytes_sent(), up.size());
    EXPECT_EQ(t.machine->link(ComPort::com2).bytes_sent(), down.size());
    const Nanoseconds line_time = 20000 * t.c;
    EXPECT_LE(t.device->sent.back().at - t.device->sent.front().at, line_time + 2 * t.c) << "at the line's speed";
}

// The application's far end takes nothing: the device's bytes fill the
// tap's queue for it, then the wire, then wait in the device line's
// kernel; once it takes them again, every byte arrives, in order.
TEST(Tap, AFarEndThatTakesNothingHoldsTheOtherSideBackAndNothingIsLost)
{
    Tapped<RefusingLine> t(1);
    const auto down = pattern(3 * app::Tap::kQueueBytes, 5);
    t.device->write(down);
    t.run_until([] { return false; }, 2 * pc::kSecond);
    EXPECT_TRUE(t.app->sent.empty());
    EXPECT_GT(t.device->in_kernel(), 0u) << "held back in the device line's kernel";
    t.app->refusing = false;
    t.run_until([&] { return t.app->sent.size() == down.size(); });
    EXPECT_EQ(bytes_of(t.app->sent), down);
}

// A line that tells what its far end set (a pseudo-terminal's program
// setting its speed): both ports follow, so both lines, and the bytes after
// it cross at the new speed; a speed the UART's clock does not divide is
// told and not taken; a setting the ports have already is no news.
TEST(Tap, BothSidesFollowASpeedAFarEndSets)
{
    struct Told {
        ComPort by;
        pc::LineFormat format;
        bool taken;
    };
    std::vector<Told> told;
    Tapped t(12, [&](ComPort by, const pc::LineFormat& f, bool taken) { told.push_back({by, f, taken}); });
    const auto speeds = [&] {
        return std::vector<std::uint32_t>{t.machine->board().uart(ComPort::com1).format().speed_bps,
                                          t.machine->board().uart(ComPort::com2).format().speed_bps};
    };
    t.app->far_end = pc::LineFormat{9600};
    t.run_until([] { return true; });
    EXPECT_TRUE(told.empty()) << "9600 bps 8N1, as the ports are";
    const pc::LineFormat fast{19200, 8, pc::Parity::None, 4};
    t.app->far_end = fast;
    t.run_until([&] { return !told.empty(); }, pc::kSecond);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].by, ComPort::com2);
    EXPECT_TRUE(told[0].taken);
    EXPECT_EQ(speeds(), (std::vector<std::uint32_t>{19200, 19200}));
    EXPECT_EQ(t.machine->board().uart(ComPort::com1).format(), fast) << "two stop bits too";

    const auto request = pattern(8, 6);
    t.app->write(request);
    t.run_until([&] { return t.device->sent.size() == request.size(); });
    const Nanoseconds c = pc::char_time_ns(pc::lcr_from_format(fast), 6);
    EXPECT_EQ(t.device->sent.back().at - t.device->sent.front().at, 7 * c) << "at the new speed";

    t.app->far_end = pc::LineFormat{230400};
    t.run_until([&] { return told.size() == 2; }, pc::kSecond);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_FALSE(told[1].taken);
    EXPECT_EQ(speeds(), (std::vector<std::uint32_t>{19200, 19200})) << "as they were";
}

TEST(Tap, TwoQuietLinesMakeNoWakeUp)
{
    Tapped t(12);
    EXPECT_THROW(t.tap->run([] { return false; }, pc::kNever), pc::Stalled) << "it would sleep for good";
}

} // namespace
