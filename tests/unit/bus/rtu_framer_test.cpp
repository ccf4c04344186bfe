// One direction's bytes split into Modbus RTU frames as a bus analyser
// splits them, on given times: at the silent interval, with pauses longer
// than 1.5 characters inside a frame counted, a whole frame followed too
// soon by the next told apart from it, and a stream that never pauses held
// in pieces of 256 bytes.
#include <gtest/gtest.h>

#include <vector>

#include "bus/rtu.h"
#include "bus/rtu_framer.h"
#include "pc/uart8250.h"

namespace {

using pc::Nanoseconds;

const Nanoseconds kChar = pc::char_time_ns(0x03, 12); // 9600 bps
const std::vector<std::uint8_t> kRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};

struct Bus {
    std::vector<bus::RtuFrame> frames;
    bus::RtuFramer framer{[this](bus::RtuFrame&& f) { frames.push_back(std::move(f)); }};
    Nanoseconds last = 0; // when the last byte was whole

    // Bytes back to back, the first after `pause` of silence.
    void send(const std::vector<std::uint8_t>& bytes, Nanoseconds pause = 0)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            last += (i == 0 ? pause : 0) + kChar;
            framer.add(bytes[i], last, kChar);
        }
    }
};

TEST(RtuFramer, FramesEndAtTheSilentIntervalAndNotBelowIt)
{
    const Nanoseconds interval = bus::silent_interval(kChar);
    Bus line;
    line.send({kRequest.begin(), kRequest.begin() + 4});
    line.send({kRequest.begin() + 4, kRequest.end()}, interval - 1); // just under: one frame
    line.send(kRequest, interval);                                   // a new one
    ASSERT_EQ(line.frames.size(), 1u);
    EXPECT_EQ(line.frames[0].bytes, kRequest);
    EXPECT_EQ(line.frames[0].long_pauses, 1) << "a pause of nearly 3.5 characters inside a frame";
    EXPECT_EQ(line.frames[0].longest_pause, interval - 1);

    EXPECT_EQ(line.framer.next_due(), line.last + interval + kChar);
    line.framer.idle(line.last + interval + kChar - 1);
    EXPECT_EQ(line.frames.size(), 1u) << "a byte could still come too soon after it";
    line.framer.idle(line.last + interval + kChar);
    ASSERT_EQ(line.frames.size(), 2u);
    EXPECT_EQ(line.frames[1].bytes, kRequest);
    EXPECT_TRUE(line.frames[1].crc_ok());
    EXPECT_EQ(line.frames[1].starts, line.last - 8 * kChar) << "its first byte began a character before it was whole";
    EXPECT_EQ(line.frames[1].ends, line.last);
    EXPECT_EQ(line.framer.next_due(), pc::kNever);
}

TEST(RtuFramer, AWholeFrameFollowedTooSoonIsAFrameOfItsOwn)
{
    Bus line;
    line.send(kRequest);
    line.send(kRequest, 2 * kChar); // longer than 1.5 characters, shorter than 3.5
    line.framer.end();
    ASSERT_EQ(line.frames.size(), 2u);
    EXPECT_TRUE(line.frames[0].crc_ok());
    EXPECT_FALSE(line.frames[0].after_short_gap);
    EXPECT_TRUE(line.frames[1].crc_ok());
    EXPECT_TRUE(line.frames[1].after_short_gap) << "the gap between frames broke the protocol";
    EXPECT_EQ(line.frames[1].long_pauses, 0);
}

TEST(RtuFramer, AStreamThatNeverPausesIsHeldInPiecesOfAFrame)
{
    Bus line;
    line.send(std::vector<std::uint8_t>(600, 0x55));
    EXPECT_EQ(line.frames.size(), 2u) << "two pieces written as the stream goes on";
    line.framer.end();
    ASSERT_EQ(line.frames.size(), 3u);
    const std::size_t sizes[] = {256, 256, 88};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(line.frames[i].bytes.size(), sizes[i]);
        EXPECT_TRUE(line.frames[i].too_long()) << "piece " << i;
        EXPECT_FALSE(line.frames[i].crc_ok());
    }
    EXPECT_FALSE(line.frames[0].continued);
    EXPECT_TRUE(line.frames[2].continued);
}

} // namespace
