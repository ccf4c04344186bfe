// A recorded bus played to the stand-in PC at exact times, as a monitor
// hears it through the serial link: each frame shown as it ends, every
// count and every flagged gap exact, and not one byte sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bus/bus_watch.h"
#include "frames/crc16.h"
#include "pc/line/listen_only.h"
#include "support/program_fixture.h"

namespace {

using pc::Nanoseconds;
using testing_support::ScriptedLine;
constexpr Nanoseconds kMs = pc::kMillisecond;

std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> bytes, bool good = true)
{
    const std::uint16_t check = scopetest::CRC16(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    bytes.push_back(static_cast<std::uint8_t>(check >> 8));
    bytes.push_back(static_cast<std::uint8_t>((check & 0xFF) ^ (good ? 0 : 0x40)));
    return bytes;
}

// The far end's bytes at 9600 bps, each frame after the silence given
// since the last byte before it.
struct Recording {
    ScriptedLine& line;
    Nanoseconds c = pc::char_time_ns(0x03, 12);
    Nanoseconds last = 0; // the last byte whole

    void play(const std::vector<std::uint8_t>& bytes, Nanoseconds silence)
    {
        const Nanoseconds first = last + silence + c;
        line.arrive_at(first, bytes);
        last = first + static_cast<Nanoseconds>(bytes.size() - 1) * c;
    }
};

TEST(BusWatch, ARecordedBusCountedExactlyAndNothingSent)
{
    pc::ManualClock clock{0};
    pc::Ending ending;
    testing_support::CaptureScreen screen;
    pc::Console console{screen};
    testing_support::TestKeyboard keyboard;
    std::vector<std::string> shown;
    bus::BusWatch watch(0, bus::Side::unknown, bus::Side::unknown,
                        [&](const std::string& line) { shown.push_back(line); });
    auto owned = std::make_unique<ScriptedLine>();
    ScriptedLine& far = *owned;
    pc::Machine machine({clock,
                         ending,
                         console,
                         keyboard,
                         std::make_unique<pc::line::ListenOnlyLine>(std::move(owned)),
                         &watch,
                         0,
                         {},
                         nullptr});
    machine.outportb(pc::kCom1Base + pc::uart::LCR, 0x03); // 8N1, at the 9600 bps the BIOS left
    Recording bus{far};
    const Nanoseconds c = bus.c;
    const auto read1 = with_crc({0x01, 0x03, 0x00, 0x00, 0x00, 0x02});
    bus.play(read1, 10 * kMs);
    bus.play(with_crc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}), 5 * kMs);
    bus.play(read1, 100 * kMs);
    bus.play(with_crc({0x01, 0x83, 0x02}), 8 * kMs);                     // an exception: illegal data address
    bus.play(with_crc({0x02, 0x03, 0x00, 0x00, 0x00, 0x01}), 100 * kMs); // nobody is unit 2
    // After the master's wait, a read with a pause of two characters inside it.
    bus.play({read1.begin(), read1.begin() + 4}, 1200 * kMs);
    bus.play({read1.begin() + 4, read1.end()}, 2 * c);
    bus.play(with_crc({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08}), 2 * c); // sooner than 3.5 characters
    bus.play(with_crc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}, false), 100 * kMs);

    machine.wait_until([] { return false; }, bus.last + 2 * pc::kSecond, true);
    watch.finish();

    const bus::BusCounts& counts = watch.monitor().counts();
    EXPECT_EQ(counts.frames, 8u);
    EXPECT_EQ(counts.crc_errors, 1u);
    EXPECT_EQ(counts.long_pauses, 1u) << "the pause inside the last read";
    EXPECT_EQ(counts.short_gaps, 1u) << "its answer began too soon";
    const bus::UnitCounts& one = counts.units.at(1);
    EXPECT_EQ(one.requests, 3u);
    EXPECT_EQ(one.answers, 3u);
    EXPECT_EQ(one.exceptions, (std::map<std::uint8_t, std::uint64_t>{{2, 1}}));
    EXPECT_EQ(one.crc_errors, 1u);
    EXPECT_EQ(one.unanswered, 0u);
    ASSERT_EQ(one.turnarounds.count(), 3u);
    EXPECT_EQ(one.turnaround()->least, 2 * c);
    EXPECT_EQ(one.turnaround()->median, 5 * kMs);
    EXPECT_EQ(one.turnaround()->most, 8 * kMs);
    EXPECT_EQ(counts.units.at(2).requests, 1u);
    EXPECT_EQ(counts.units.at(2).unanswered, 1u);
    ASSERT_EQ(shown.size(), 8u);
    EXPECT_NE(shown[1].find("answer    01 03 04 00 01 00 02 2A 32  CRC ok, 5.000 ms after it"), std::string::npos)
        << shown[1];
    EXPECT_NE(shown[3].find("exception"), std::string::npos) << shown[3];
    EXPECT_NE(shown[5].find("a pause of 2.083 ms inside"), std::string::npos) << shown[5];
    EXPECT_NE(shown[6].find("too soon after the frame before"), std::string::npos) << shown[6];
    EXPECT_TRUE(far.sent().empty()) << "a monitor sends nothing";
}

// A tap's watch hears what each line received: the master's frames as
// they came in on the application side (COM2), the slave's as they came
// from the device (COM1); the copies the tap sent on are not counted
// again. With the sides known, a frame is what its side sends: the
// master's repeat of a request is a request, the slave's answer an
// answer; each line says which way it went.
TEST(BusWatch, ATapsWatchKnowsWhichSideSentEachFrame)
{
    using Direction = pc::TrafficSink::Direction;
    constexpr pc::ComPort dev = pc::ComPort::com1, app = pc::ComPort::com2;
    std::vector<std::string> shown;
    bus::BusWatch watch(
        0, {{app, Direction::In, bus::Side::master, "app>dev"}, {dev, Direction::In, bus::Side::slave, "dev>app"}},
        [&](const std::string& line) { shown.push_back(line); });
    const Nanoseconds c = pc::char_time_ns(0x03, 12);
    Nanoseconds t = 10 * kMs;
    auto frame = [&](pc::ComPort port, Direction direction, const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) watch.record(port, direction, b, t += c, c);
    };
    auto settle = [&](Nanoseconds quiet) {
        t += quiet;
        watch.idle(app, t, t);
        watch.idle(dev, t, t);
    };
    const auto read = with_crc({0x01, 0x03, 0x00, 0x00, 0x00, 0x02});
    const auto answer = with_crc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
    frame(app, Direction::In, read);
    const Nanoseconds request_ended = t;
    frame(dev, Direction::Out, read); // sent on to the device: no frame of the watch's
    settle(5 * kMs);
    const Nanoseconds answer_starts = t;
    frame(dev, Direction::In, answer);
    frame(app, Direction::Out, answer);
    settle(100 * kMs);
    frame(app, Direction::In, read);
    settle(100 * kMs);
    frame(app, Direction::In, read); // the master asks again: a request, the first unanswered
    settle(100 * kMs);
    watch.finish();

    const bus::BusCounts& counts = watch.monitor().counts();
    EXPECT_EQ(counts.frames, 4u);
    const bus::UnitCounts& one = counts.units.at(1);
    EXPECT_EQ((std::vector<std::uint64_t>{one.requests, one.answers, one.unanswered}),
              (std::vector<std::uint64_t>{3, 1, 2}));
    ASSERT_EQ(one.turnarounds.count(), 1u);
    EXPECT_EQ(one.turnarounds.last(), answer_starts - request_ended)
        << "from the request's last byte to the answer's first, as each came in";
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_NE(shown[0].find("  app>dev  request   01 03 00 00 00 02 C4 0B  CRC ok"), std::string::npos) << shown[0];
    EXPECT_NE(shown[1].find("  dev>app  answer    01 03 04 00 01 00 02 2A 32  CRC ok, "), std::string::npos)
        << shown[1];
}

} // namespace
