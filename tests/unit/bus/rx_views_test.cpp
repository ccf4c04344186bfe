// The RX terminal's views on their own: hex, and RTU frames grouped at the
// silent interval, with the times given as the line would give them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "bus/characters_view.h"
#include "bus/hex_view.h"
#include "bus/rtu.h"
#include "bus/rtu_view.h"
#include "frames/crc16.h"
#include "pc/recent_traffic.h"
#include "pc/uart8250.h"

namespace {

using pc::Nanoseconds;
using pc::PlacedByte;

constexpr Nanoseconds kMs = pc::kMillisecond;

// The divisor is the UART's: 115200 divided by it is the speed, so 96 is 1200 bps, 12 is 9600, 6
// is 19200, 3 is 38400 and 1 is 115200. The 0x03 is the line control value for 8N1, ten bits to a
// character.
Nanoseconds char_time(std::uint16_t divisor)
{
    return pc::char_time_ns(0x03, divisor);
}

TEST(RxView, SilentIntervalIsThreeAndAHalfCharactersUpTo19200Then1750Microseconds)
{
    // The rows stand on both sides of the change of rule: 19200 bps is the last speed whose
    // interval follows the character. At 38400 bps 3.5 characters would be only about 0.911 ms, so
    // the fixed 1.750 ms applies.
    const std::pair<std::uint16_t, Nanoseconds> speeds[] = {{96, char_time(96) * 7 / 2},
                                                            {12, char_time(12) * 7 / 2},
                                                            {6, char_time(6) * 7 / 2},
                                                            {3, 1750 * pc::kMicrosecond},
                                                            {1, 1750 * pc::kMicrosecond}};
    for (auto [divisor, interval] : speeds)
        EXPECT_EQ(bus::silent_interval(char_time(divisor)), interval) << pc::speed_bps(divisor);
    // Ten bits at 9600 bps are 1,041,666 ns in whole nanoseconds, and 1,041,666 * 7 / 2 =
    // 3,645,831. The literal pins the rule itself, where the rows above share their arithmetic
    // with the expectation.
    EXPECT_EQ(bus::silent_interval(char_time(12)), 3'645'831) << "9600 bps: 3.646 ms";
}

TEST(RxView, HexIsTwoDigitsAByteSixteenALine)
{
    bus::HexView view;
    std::string text;
    // Seventeen bytes are one more than a line holds: the sixteenth is 15 * 15 = 225, E1, and the
    // last is 16 * 15 = 240, F0, alone on the second line.
    for (int b = 0; b < 17; ++b) text += view.show(static_cast<std::uint8_t>(b * 15), std::nullopt, char_time(12));
    EXPECT_EQ(text, "00 0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1\nF0 ");
    EXPECT_EQ(view.next_due(PlacedByte::kNone), pc::kNever) << "hex waits for nothing";
    EXPECT_EQ(view.end(), "");
    EXPECT_EQ(view.show(0x0A, std::nullopt, char_time(12)), "0A ") << "a new line begins after the end";
}

// A far end's bytes at the line's pace, from `first` on, `gaps` of silence
// before some of them, with the bytes sent before them (`sent_before`).
struct Timeline {
    Nanoseconds ct;
    // When the last byte sent was whole; kNone while nothing has been sent. A test moves it by
    // hand to place a request between two received bytes.
    Nanoseconds sent_end = PlacedByte::kNone;
    Nanoseconds last = PlacedByte::kNone;
    // Where the line starts from. It counts only until the first byte has come; after that each
    // byte is placed from the one before it.
    Nanoseconds now = 0;

    PlacedByte next(Nanoseconds silence)
    {
        PlacedByte p;
        // A byte is placed when it is whole, so its own character time is added to the silence.
        // With the line at 112.406 ms and no silence, the first byte at 9600 bps is placed at
        // about 113.448 ms, though it began at 112.406.
        p.at = (last == PlacedByte::kNone ? now : last) + silence + ct;
        // Read before last is overwritten below; the other way round, each byte would be given as
        // its own predecessor and no silence would be seen.
        p.received_before = last;
        p.sent_before = sent_end;
        last = p.at;
        return p;
    }
};

// Only the first byte has the silence before it; the rest follow back to back. The text returned
// can open with the verdict on the frame before, since the view may learn that it ended only from
// this first byte.
std::string show_all(bus::RtuView& view, Timeline& line, const std::vector<std::uint8_t>& bytes,
                     Nanoseconds silence_before)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text += view.show(bytes[i], line.next(i == 0 ? silence_before : 0), line.ct);
    return text;
}

// Unit 1 answers function 3 with four data bytes, the registers 1 and 2; 2A 32 is the CRC in the
// order it is sent.
const std::vector<std::uint8_t> kAnswer = {0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32};

TEST(RxView, RtuFrameAfterARequestShowsTheTurnaroundAndItsCrc)
{
    bus::RtuView view;
    Timeline line{char_time(12)};
    line.sent_end = 100 * kMs; // the request's last byte left then
    line.now = line.sent_end + 12'406 * pc::kMicrosecond;
    std::string text = show_all(view, line, kAnswer, 0);
    EXPECT_EQ(text, "   12.406 ms after TX  01 03 04 00 01 00 02 2A 32");
    // One character more than the interval: a byte that began just before the silence was long
    // enough is whole only a character later, and would still belong to this frame. At 9600 bps
    // that is 3,645,831 + 1,041,666 = 4,687,497 ns after the last byte.
    const Nanoseconds due = line.last + bus::silent_interval(line.ct) + line.ct;
    EXPECT_EQ(view.next_due(line.sent_end), due);
    EXPECT_EQ(view.idle(due - 1, line.sent_end), "") << "the silence has not lasted yet";
    EXPECT_EQ(view.idle(due, line.sent_end), "  CRC ok\n");
    EXPECT_EQ(view.next_due(line.sent_end), pc::kNever) << "the request is answered";
}

TEST(RxView, RtuFramesSplitAtTheSilentIntervalAndNotBelowIt)
{
    for (std::uint16_t divisor : {96, 12, 6, 3, 1}) {
        const Nanoseconds ct = char_time(divisor), interval = bus::silent_interval(ct);
        bus::RtuView view;
        Timeline line{ct};
        std::string text = show_all(view, line, {0x01, 0x02}, 0);
        text += show_all(view, line, {0x03}, interval - 1);         // just under: the same frame
        text += show_all(view, line, {0x04, 0x05, 0x06}, interval); // just over: a new one
        text += view.end();
        char expected[200];
        // The last two bytes of a frame are taken as its CRC, so 7E 80 is the CRC of 01 alone,
        // compared with 02 03. The silence shown runs from the last byte's end to the next one's
        // start, the interval itself: 3.646 ms at 9600 bps.
        std::snprintf(expected, sizeof expected,
                      "    first on the line  01 02 03  CRC bad, expected 7E 80\n"
                      "%9.3f ms after RX  04 05 06  CRC bad, expected BE 83\n",
                      static_cast<double>(interval) / static_cast<double>(kMs));
        EXPECT_EQ(text, expected) << pc::speed_bps(divisor);
    }
}

// A stream that never pauses is cut at the protocol's 256 bytes into
// frames too long, each piece held alone, however long the stream.
TEST(RxView, RtuStreamWithoutAPauseIsCutIntoFramesTooLong)
{
    bus::RtuView view;
    Timeline line{char_time(1)};
    // 778 bytes make three full pieces and ten bytes over, hence three cuts and a last piece that
    // ends with its own words in place of a CRC verdict.
    std::vector<std::uint8_t> stream(256 * 3 + 10, 0x55);
    std::string text = show_all(view, line, stream, 0);
    text += view.end();
    const std::string cut = "  frame too long, cut at 256 bytes\n            continued  55";
    std::size_t cuts = 0;
    for (std::size_t at = text.find(cut); at != std::string::npos; at = text.find(cut, at + 1)) ++cuts;
    EXPECT_EQ(cuts, 3u) << text;
    EXPECT_TRUE(text.ends_with(" 55  the end of a frame too long\n")) << text;
    std::size_t bytes = 0;
    // The notes between the pieces hold 256 but no 55, so each match is one byte of the stream.
    for (std::size_t at = text.find("55"); at != std::string::npos; at = text.find("55", at + 2)) ++bytes;
    EXPECT_EQ(bytes, stream.size()) << "every byte shown";

    // A frame of 256 is whole, and the next after a silence a frame again.
    bus::RtuView whole;
    Timeline other{char_time(1)};
    // 254 bytes and two of CRC make exactly 256, the longest frame that is not cut.
    std::vector<std::uint8_t> longest(254, 0x11);
    const std::uint16_t crc = scopetest::CRC16(longest.data(), static_cast<std::uint16_t>(longest.size()));
    longest.push_back(static_cast<std::uint8_t>(crc >> 8));
    longest.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    text = show_all(whole, other, longest, 0);
    text += show_all(whole, other, kAnswer, bus::silent_interval(other.ct));
    text += whole.end();
    EXPECT_EQ(text.find("too long"), std::string::npos) << text;
    // The first and last match differ only if there are at least two; with none, both are npos and
    // the check fails.
    EXPECT_NE(text.find("CRC ok\n"), text.rfind("CRC ok\n")) << "two frames, each whole: " << text;
}

TEST(RxView, RtuVerdicts)
{
    struct Row {
        std::vector<std::uint8_t> frame;
        const char* verdict;
    };
    // FF FF is no random pair: the Modbus CRC starts at FFFF, so over no bytes at all it would
    // match. The row holds the view to checking the length before the CRC.
    const Row rows[] = {
        {kAnswer, "  CRC ok\n"},
        {{0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x33}, "  CRC bad, expected 2A 32\n"},
        {{0x01, 0x83, 0x02, 0xC0, 0xF1}, "  CRC ok\n"}, // an exception answer
        {{0xFF, 0xFF}, "  too short for a CRC\n"},
        {{0x01}, "  too short for a CRC\n"},
    };
    for (const Row& row : rows) {
        bus::RtuView view;
        Timeline line{char_time(1)};
        show_all(view, line, row.frame, 0);
        EXPECT_EQ(view.end(), row.verdict) << row.frame.size();
    }
}

TEST(RxView, RtuSilenceIsFromTheLatestFrameEitherWay)
{
    bus::RtuView view;
    Timeline line{char_time(12)};
    show_all(view, line, {0x01}, 0);
    line.sent_end = line.last + 2 * kMs; // a request after it
    // The silence is 5 ms from the last byte received, but the request ended 2 ms into it, so 3 ms
    // after TX is shown.
    std::string text = show_all(view, line, {0x02}, 5 * kMs);
    EXPECT_EQ(text, "  too short for a CRC\n    3.000 ms after TX  02");
    line.sent_end = PlacedByte::kNone;
    text = show_all(view, line, {0x03}, 4 * kMs);
    EXPECT_EQ(text, "  too short for a CRC\n    4.000 ms after RX  03");
}

TEST(RxView, RtuLongFramesWrapUnderTheirBytes)
{
    bus::RtuView view;
    Timeline line{char_time(1)};
    std::vector<std::uint8_t> bytes(18, 0x55);
    std::string text = show_all(view, line, bytes, 0);
    // The second line is indented by 23: the time column of 21 characters and the two spaces after
    // it.
    EXPECT_EQ(text, "    first on the line  55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55\n"
                    "                       55 55");
}

TEST(RxView, RtuByteOfUnknownPlaceJoinsTheFrameUnderWay)
{
    bus::RtuView view;
    Timeline line{char_time(12)};
    std::string text = show_all(view, line, {0x01}, 0);
    // Without a place in time no silence can be measured before the byte, so it cannot begin a new
    // frame while one is open. After end() none is open, and a question mark stands where the time
    // would be.
    text += view.show(0x02, std::nullopt, line.ct);
    EXPECT_EQ(text, "    first on the line  01 02");
    EXPECT_EQ(view.end(), "  too short for a CRC\n");
    EXPECT_EQ(view.show(0x03, std::nullopt, line.ct), "                    ?  03");
}

// A request nobody answers: the time since it is shown as it grows, on a
// line the answer then takes over; a key leaves it standing.
TEST(RxView, RtuNoAnswerYetGrowsUntilTheAnswerTakesItsLine)
{
    bus::RtuView view;
    Timeline line{char_time(12)};
    line.sent_end = 100 * kMs;
    EXPECT_EQ(view.next_due(line.sent_end), 600 * kMs) << "half a second after the request";
    EXPECT_EQ(view.idle(599 * kMs, line.sent_end), "");
    const std::string blank(21, ' ');
    EXPECT_EQ(view.idle(600 * kMs, line.sent_end), "\r" + blank + "  no answer yet, 0.5 s after TX");
    EXPECT_EQ(view.next_due(line.sent_end), 1100 * kMs);
    // Called late, 1.2 s after the request, the view shows the last half second passed, 1.0, and
    // not the exact time.
    EXPECT_EQ(view.idle(1300 * kMs, line.sent_end), "\r" + blank + "  no answer yet, 1.0 s after TX");
    line.now = 1400 * kMs;
    const std::string text = show_all(view, line, {0x01}, 0);
    // The note is 21 + 31 = 52 characters wide, so the 53 spaces wipe all of it before the answer
    // is written from the line's start. The time is 1400 - 100 = 1300 ms.
    EXPECT_EQ(text, "\r" + std::string(53, ' ') + "\r" + " 1300.000 ms after TX  01") << "the answer takes the line";
    EXPECT_EQ(view.end(), "  too short for a CRC\n");
    EXPECT_EQ(view.next_due(line.sent_end), pc::kNever) << "answered";

    bus::RtuView unanswered;
    unanswered.idle(600 * kMs, line.sent_end);
    EXPECT_EQ(unanswered.end(), "\n") << "a key leaves the wait shown, and goes on below it";
    EXPECT_EQ(bus::RtuView{}.next_due(PlacedByte::kNone), pc::kNever) << "nothing sent, nothing awaited";
}

// Each line stamped where asked: in every view the stamp is the time its
// first byte came, of the day (local, here UTC) or since the line before.
TEST(RxView, EachLineAfterItsTimestamp)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // 2027-01-03 14:02:07.000 UTC is this far after the epoch; the machine's clock is at 0 then.
    constexpr std::int64_t kWall = 1'798'898'527LL * pc::kSecond;
    const Nanoseconds ct = char_time(12);
    auto at = [](Nanoseconds t) { return std::optional(PlacedByte{.at = t}); };
    {
        bus::CharactersView view(bus::Stamper(bus::Stamp::wall, 0, kWall));
        std::string text;
        // K has no stamp, since it does not begin a line. The line feed at 125 ms brings none
        // either: the next stamp waits for the byte that opens the new line, at 2500 ms.
        for (auto [byte, t] : {std::pair{'O', 123 * kMs}, {'K', 124 * kMs}, {'\n', 125 * kMs}, {'!', 2500 * kMs}})
            text += view.show(static_cast<std::uint8_t>(byte), at(t), ct);
        EXPECT_EQ(text, "14:02:07.123 OK\n14:02:09.500 !") << "characters: a line after each line feed";
    }
    {
        bus::HexView view(bus::Stamper(bus::Stamp::delta, 0, kWall));
        std::string text;
        // The bytes come 1 ms apart, so the seventeenth, first on the second line, is 16 ms after
        // the first line's stamp.
        for (int i = 0; i < 17; ++i) text += view.show(0xAA, at(i * kMs), ct);
        EXPECT_EQ(text.substr(0, 10), "+0.000000 ");
        EXPECT_NE(text.find("\n+0.016000 AA"), std::string::npos) << "hex: a line every 16 bytes: " << text;
    }
    {
        bus::RtuView view(bus::Stamper(bus::Stamp::delta, 0, kWall));
        Timeline line{ct};
        std::string text = show_all(view, line, std::vector<std::uint8_t>(18, 0x55), 0);
        text += show_all(view, line, {0x01}, 10 * kMs);
        // The stamp counts from first byte to first byte: 18 characters of 1,041,666 ns and 10 ms
        // of silence make 28.750 ms, while the RX time is the silence alone. The wrapped line has
        // no stamp, only ten more spaces to keep its bytes aligned.
        EXPECT_EQ(text, "+0.000000     first on the line  55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55\n"
                        "                                 55 55  CRC bad, expected 7F 1F\n"
                        "+0.028750    10.000 ms after RX  01")
            << "rtu: a frame's line, its bytes wrapped under its first";
    }
}

} // namespace
