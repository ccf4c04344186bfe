// A tap's capture: each of its two lines on interfaces of its own, in one
// file, each packet on its line's interface, marked as it crossed it, and
// stamped where its timing matters (the master's frames at their last
// byte); a change of one line's speed begins an interface for that line
// alone. The file is read back block by block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bus/capture.h"

namespace {

using pc::ComPort;
using pc::Nanoseconds;
using Direction = pc::TrafficSink::Direction;

struct Interface {
    std::string name;
    std::uint64_t speed = 0;
};
struct Packet {
    std::uint32_t interface;
    std::uint64_t time_ns;
    std::vector<std::uint8_t> bytes;
    bool inbound;
};
struct Blocks {
    std::vector<Interface> interfaces;
    std::vector<Packet> packets;
};

template <class T> T at(const std::string& file, std::size_t offset)
{
    T value;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

// The options of a block from `offset` to `end`: code and value each.
template <class Each> void options(const std::string& file, std::size_t offset, std::size_t end, Each each)
{
    while (offset + 4 <= end) {
        const auto code = at<std::uint16_t>(file, offset), length = at<std::uint16_t>(file, offset + 2);
        if (code == 0) return;
        each(code, file.substr(offset + 4, length));
        offset += 4 + (length + 3u) / 4 * 4;
    }
}

Blocks read_capture(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Blocks blocks;
    for (std::size_t offset = 0; offset + 12 <= file.size();) {
        const auto type = at<std::uint32_t>(file, offset), length = at<std::uint32_t>(file, offset + 4);
        const std::size_t end = offset + length - 4;
        if (type == 1) {
            Interface i;
            options(file, offset + 16, end, [&](std::uint16_t code, const std::string& value) {
                if (code == 2) i.name = value;
                if (code == 8) i.speed = at<std::uint64_t>(value, 0);
            });
            blocks.interfaces.push_back(i);
        } else if (type == 6) {
            Packet p{at<std::uint32_t>(file, offset + 8), 0, {}, false};
            p.time_ns =
                std::uint64_t{at<std::uint32_t>(file, offset + 12)} << 32 | at<std::uint32_t>(file, offset + 16);
            const auto captured = at<std::uint32_t>(file, offset + 20);
            p.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(offset + 28),
                           file.begin() + static_cast<std::ptrdiff_t>(offset + 28 + captured));
            options(file, offset + 28 + (captured + 3u) / 4 * 4, end, [&](std::uint16_t code, const std::string& v) {
                if (code == 2) p.inbound = (at<std::uint32_t>(v, 0) & 3) == 1;
            });
            blocks.packets.push_back(p);
        }
        offset += length;
    }
    return blocks;
}

// A capture's file, a character time of a millisecond, the wall's time
// at the origin, and a read of one register with its answer.
class Capture : public ::testing::Test {
protected:
    static constexpr Nanoseconds c = 1'000'000, wall = 1'000'000'000'000;
    const std::string path = ::testing::TempDir() + "capture.pcapng";
    const std::vector<std::uint8_t> request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    const std::vector<std::uint8_t> answer{0x01, 0x03, 0x02, 0x00, 0x07, 0xF9, 0x86};
    void TearDown() override { std::remove(path.c_str()); }
};

TEST_F(Capture, ATapsTwoLinesOnInterfacesOfTheirOwnInOneFile)
{
    {
        pc::Ending ending;
        bus::Capture capture(path, "/dev/ttyUSB0", 0, wall, ending, [](int) {});
        capture.hear_com2("/tmp/ttyV0");
        capture.keep();
        capture.settings(ComPort::com1, 0, pc::LineFormat{9600});
        capture.settings(ComPort::com2, 0, pc::LineFormat{9600});
        // Bytes that came in on one side from `first` on and went on to the other a character later.
        auto crossed = [&](ComPort from, ComPort to, const std::vector<std::uint8_t>& bytes, Nanoseconds first) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                const Nanoseconds at = first + static_cast<Nanoseconds>(i) * c;
                capture.record(from, Direction::In, bytes[i], at, c);
                capture.record(to, Direction::Out, bytes[i], at + c, c);
            }
            capture.idle(from, first + 15 * c, first + 15 * c);
            capture.idle(to, first + 15 * c, first + 15 * c);
        };
        crossed(ComPort::com2, ComPort::com1, request, 10 * c); // the master's request
        crossed(ComPort::com1, ComPort::com2, answer, 30 * c);  // the slave's answer
        capture.settings(ComPort::com2, 50 * c, pc::LineFormat{19200});
        capture.record(ComPort::com2, Direction::In, 0x01, 60 * c, c / 2);
        capture.finish();
    }
    const Blocks blocks = read_capture(path);
    ASSERT_EQ(blocks.interfaces.size(), 3u);
    EXPECT_EQ(blocks.interfaces[0].name, "/dev/ttyUSB0");
    EXPECT_EQ(blocks.interfaces[1].name, "/tmp/ttyV0");
    EXPECT_EQ(blocks.interfaces[2].name, "/tmp/ttyV0") << "the application side's new speed";
    EXPECT_EQ(blocks.interfaces[2].speed, 19200u);
    EXPECT_EQ(blocks.interfaces[0].speed, 9600u);
    struct Seen {
        std::uint32_t interface;
        Nanoseconds at;
        bool inbound;
        std::size_t size;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const Packet& p : blocks.packets)
        seen.push_back({p.interface, static_cast<Nanoseconds>(p.time_ns) - wall, p.inbound, p.bytes.size()});
    const std::vector<Seen> expected{
        {1, 17 * c, true, 8},  // the request as it came in from the application, at its last byte
        {0, 18 * c, false, 8}, // as it went on to the device
        {0, 29 * c, true, 7},  // the answer from the device, at its first byte's start
        {1, 30 * c, false, 7}, // on to the application
        {2, 60 * c, true, 1},  // the master's again, at the new speed
    };
    EXPECT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) {
        EXPECT_EQ(seen[i].interface, expected[i].interface) << i;
        EXPECT_EQ(seen[i].at, expected[i].at) << i;
        EXPECT_EQ(seen[i].inbound, expected[i].inbound) << i;
        EXPECT_EQ(seen[i].size, expected[i].size) << i;
    }
    EXPECT_EQ(blocks.packets[0].bytes, request);
    EXPECT_EQ(blocks.packets[2].bytes, answer);
}

// A listen-only monitor receives every frame: those it takes as requests
// are stamped at their last byte, so that Wireshark's time from request is
// the turnaround there too; an answer at its first byte's start. A frame
// after a request has timed out answers nothing: the monitor takes it as
// a request.
TEST_F(Capture, AListenOnlyMonitorStampsTheRequestsItFindsAtTheirEnd)
{
    {
        pc::Ending ending;
        bus::Capture capture(path, "/dev/ttyUSB0", 0, wall, ending, [](int) {});
        capture.listen_only();
        capture.keep();
        capture.settings(ComPort::com1, 0, pc::LineFormat{9600});
        auto heard = [&](const std::vector<std::uint8_t>& bytes, Nanoseconds first) {
            for (std::size_t i = 0; i < bytes.size(); ++i)
                capture.record(ComPort::com1, Direction::In, bytes[i], first + static_cast<Nanoseconds>(i) * c, c);
            capture.idle(ComPort::com1, first + 15 * c, first + 15 * c);
        };
        heard(request, 10 * c);
        heard(answer, 30 * c);
        heard(request, 50 * c);
        capture.idle(ComPort::com1, 2 * pc::kSecond, 2 * pc::kSecond); // no answer: it timed out
        heard(answer, 2 * pc::kSecond + 10 * c);                       // so this is no answer
        capture.finish();
    }
    std::vector<Nanoseconds> times;
    for (const Packet& p : read_capture(path).packets) {
        times.push_back(static_cast<Nanoseconds>(p.time_ns) - wall);
        EXPECT_TRUE(p.inbound);
    }
    EXPECT_EQ(times, (std::vector<Nanoseconds>{17 * c, 29 * c, 57 * c, 2 * pc::kSecond + 16 * c}))
        << "requests at their last byte, the answer at its first byte's start";
}

} // namespace
