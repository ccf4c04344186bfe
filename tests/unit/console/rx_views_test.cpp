// The RX terminal's views on the whole stand-in PC, on the manual clock:
// what the operator sees of far ends of every shape, and of an answer to
// a frame sent from the manual frame screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bus/rtu.h"
#include "program/screens.h"
#include "support/descriptor_far_end.h"
#include "support/program_fixture.h"

namespace {

using pc::Nanoseconds;
using testing_support::crlf;
using testing_support::kMs;
using testing_support::PortWorld;
using testing_support::ScriptedLine;

const std::string kRxHeading = crlf(testing_support::golden_screen("rx_heading"));
const std::string kAborted = crlf("\nOperation Aborted by User !!!!!!!! \n");
const std::vector<std::uint8_t> kAnswer = {0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32};

// How a far end hands a frame over: bytes a write, each write at the line's pace.
enum class Shape { WholeFrame, ByteByByte, Pieces };

void write_frame(ScriptedLine& far, Nanoseconds at, const std::vector<std::uint8_t>& frame, Shape shape, Nanoseconds ct)
{
    const std::size_t piece = shape == Shape::WholeFrame ? frame.size() : shape == Shape::ByteByByte ? 1 : 3;
    for (std::size_t i = 0; i < frame.size(); i += piece) {
        std::vector<std::uint8_t> part(frame.begin() + static_cast<long>(i),
                                       frame.begin() + static_cast<long>(std::min(frame.size(), i + piece)));
        far.arrive_at(at + static_cast<Nanoseconds>(i) * ct, part);
    }
}

std::string ms(Nanoseconds t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%9.3f ms", static_cast<double>(t) / static_cast<double>(kMs));
    return text;
}

// Two frames with a gap just under the silent interval (one frame), then a
// third just over it (a frame of its own), in each shape and at a low and a
// high speed: the screen is the same whatever the shape.
TEST(RxViews, RtuFramesAtTheSilentIntervalWhateverTheFarEndsShape)
{
    for (std::uint16_t divisor : {12, 1}) {
        for (Shape shape : {Shape::WholeFrame, Shape::ByteByByte, Shape::Pieces}) {
            auto scripted = std::make_unique<ScriptedLine>();
            ScriptedLine& far = *scripted;
            PortWorld port(std::move(scripted), divisor, bus::RxView::Rtu);
            const Nanoseconds ct = pc::char_time_ns(0x03, divisor);
            const Nanoseconds interval = bus::silent_interval(ct);
            const Nanoseconds t0 = port.world.now() + 50 * kMs;
            const std::vector<std::uint8_t> head(kAnswer.begin(), kAnswer.begin() + 4);
            const std::vector<std::uint8_t> tail(kAnswer.begin() + 4, kAnswer.end());
            write_frame(far, t0, head, shape, ct);
            const Nanoseconds t1 = t0 + 4 * ct + interval - ct / 10; // just under
            write_frame(far, t1, tail, shape, ct);
            const Nanoseconds t2 = t1 + 5 * ct + interval + ct / 10; // just over
            write_frame(far, t2, kAnswer, shape, ct);
            port.world.keyboard.press_at(t2 + 9 * ct + 100 * kMs, "x");
            scopetest::test_RX();
            EXPECT_EQ(port.world.screen(), kRxHeading + "    first on the line  01 03 04 00 01 00 02 2A 32  CRC ok" +
                                               crlf("\n") + ms(interval + ct / 10) +
                                               " after RX  01 03 04 00 01 00 02 2A 32  CRC ok" + crlf("\n") + kAborted)
                << pc::speed_bps(divisor) << " bps, shape " << static_cast<int>(shape);
        }
    }
}

// The same through a descriptor (a pseudo-terminal or socket, and a serial
// device), whose bytes the RX terminal takes from the wire a group at a
// time: a frame whose last bytes are still on the wire has not ended.
TEST(RxViews, RtuFramesThroughADescriptorWhateverTheFarEndsShape)
{
    for (pc::line::Arrival kind : {pc::line::Arrival::AtOnce, pc::line::Arrival::AtLineRate}) {
        for (Shape shape : {Shape::WholeFrame, Shape::ByteByByte, Shape::Pieces}) {
            auto owned = std::make_unique<testing_support::DescriptorFarEnd>(kind);
            testing_support::DescriptorFarEnd& far = *owned;
            PortWorld port(std::move(owned), 12, bus::RxView::Rtu);
            const Nanoseconds ct = pc::char_time_ns(0x03, 12);
            const std::size_t piece = shape == Shape::WholeFrame ? kAnswer.size() : shape == Shape::ByteByByte ? 1 : 3;
            for (Nanoseconds start : {50 * kMs, 200 * kMs}) {
                for (std::size_t i = 0; i < kAnswer.size(); i += piece)
                    far.write_at(port.world.now() + start + static_cast<Nanoseconds>(i) * ct,
                                 {kAnswer.begin() + static_cast<long>(i),
                                  kAnswer.begin() + static_cast<long>(std::min(kAnswer.size(), i + piece))});
            }
            port.world.keyboard.press_at(port.world.now() + 400 * kMs, "x");
            scopetest::test_RX();
            const std::string screen = port.world.screen();
            const std::string frame = "01 03 04 00 01 00 02 2A 32  CRC ok" + crlf("\n");
            EXPECT_EQ(screen.substr(0, kRxHeading.size() + 23), kRxHeading + "    first on the line  ")
                << static_cast<int>(kind) << " " << static_cast<int>(shape) << "\n"
                << screen;
            EXPECT_EQ(screen.find(frame), kRxHeading.size() + 23);
            EXPECT_NE(screen.find(" ms after RX  " + frame + kAborted), std::string::npos) << screen;
        }
    }
}

// Each frame's verdict shows once its silence has lasted, with no key pressed.
TEST(RxViews, RtuVerdictComesWithTheSilenceNotTheKey)
{
    auto scripted = std::make_unique<ScriptedLine>();
    ScriptedLine& far = *scripted;
    PortWorld port(std::move(scripted), 12, bus::RxView::Rtu);
    far.arrive_at(port.world.now() + 10 * kMs, kAnswer);
    bool seen = false;
    port.world.keyboard.press_when([&] { return seen = port.world.capture.text().find("CRC ok") != std::string::npos; },
                                   "x");
    port.world.keyboard.press_at(port.world.now() + 10 * pc::kSecond, "y");
    scopetest::test_RX();
    EXPECT_TRUE(seen);
}

// The answer to a frame typed on the manual frame screen, with the time
// the slave took to answer: from the request's last byte to the answer's first.
TEST(RxViews, RtuTurnaroundAfterAManualFrame)
{
    const Nanoseconds turnaround = 12 * kMs;
    auto answerer = std::make_unique<testing_support::FrameAnswerer>(
        [&](int, const std::vector<std::uint8_t>&) {
            return testing_support::FrameAnswerer::Answer{kAnswer, turnaround};
        },
        8);
    PortWorld port(std::move(answerer), 12, bus::RxView::Rtu);
    port.world.keys("01 03 00 00 00 02 DF\r");
    port.world.keys_when_shown("CRC ok", "x");
    scopetest::manual_RTU();
    std::string screen = port.world.screen();
    // The answer's first byte reached the UART `turnaround` after the
    // request's last left it, so it began a character time sooner.
    const Nanoseconds ct = port.world.machine.board().uart().char_time();
    EXPECT_NE(screen.find(kRxHeading + ms(turnaround - ct) + " after TX  01 03 04 00 01 00 02 2A 32  CRC ok"),
              std::string::npos)
        << screen;
}

// A frame nobody answers: the RTU view shows the time since it as it
// grows; the default view shows nothing of it, as the screen always did.
TEST(RxViews, ARequestNobodyAnswersShowsItsWaitInTheRtuViewOnly)
{
    for (bus::RxView view : {bus::RxView::Rtu, bus::RxView::Characters}) {
        auto silent = std::make_unique<ScriptedLine>();
        PortWorld port(std::move(silent), 12, view);
        port.world.keys("01 03 00 00 00 02 DF\r");
        bool grown = false;
        if (view == bus::RxView::Rtu) {
            port.world.keyboard.press_when(
                [&] {
                    return grown = port.world.capture.text().find("no answer yet, 2.0 s after TX") != std::string::npos;
                },
                "x");
        } else {
            port.world.keyboard.press_at(port.world.now() + 5 * pc::kSecond, "x");
        }
        scopetest::manual_RTU();
        const std::string screen = port.world.screen();
        if (view == bus::RxView::Rtu) {
            EXPECT_TRUE(grown) << screen;
            EXPECT_NE(screen.find("no answer yet, 0.5 s after TX\r"), std::string::npos) << "written over in place";
        } else {
            EXPECT_EQ(screen.find("no answer"), std::string::npos) << "the default view is as it was";
        }
    }
}

TEST(RxViews, HexShowsWhatArrivedBeforeItToo)
{
    auto scripted = std::make_unique<ScriptedLine>();
    ScriptedLine& far = *scripted;
    PortWorld port(std::move(scripted), 12, bus::RxView::Hex);
    far.arrive_at(port.world.now(), {'o', 'k', '\n'});
    port.world.run_for(10 * kMs); // while the menu was shown
    far.arrive_at(port.world.now() + 10 * kMs, kAnswer);
    port.world.keys_when_shown("2A 32", "x");
    scopetest::test_RX();
    EXPECT_EQ(port.world.screen(), kRxHeading + "6F 6B 0A 01 03 04 00 01 00 02 2A 32 " + kAborted);
}

} // namespace
