// The telnet / RFC 2217 client codec, as byte strings in and out.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "pc/line/rfc2217_codec.h"

namespace {

using namespace pc::line::telnet;
using Bytes = std::vector<std::uint8_t>;

struct Fed {
    Bytes data;
    Bytes reply;
    std::size_t protocol = 0; // bytes that were the protocol's own
};

Fed feed(Rfc2217Codec& codec, const Bytes& in)
{
    Fed out;
    for (std::uint8_t b : in) out.protocol += codec.feed(b, out.data, out.reply);
    return out;
}

TEST(Rfc2217Codec, OpeningOffersComPortBinaryAndSuppressGoAhead)
{
    Rfc2217Codec codec;
    EXPECT_EQ(codec.opening(), (Bytes{IAC, WILL, 44, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3}));
}

TEST(Rfc2217Codec, DataIacIsDoubledOutAndUndoubledIn)
{
    Bytes out;
    for (std::uint8_t b : {0x41, 0xFF, 0x00, 0xFF}) Rfc2217Codec::encode_data(b, out);
    EXPECT_EQ(out, (Bytes{0x41, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}));
    Rfc2217Codec codec;
    codec.opening();
    EXPECT_EQ(feed(codec, {0x41, IAC, IAC, 0x00, IAC, IAC, IAC, IAC}).data, (Bytes{0x41, 0xFF, 0x00, 0xFF, 0xFF}));
}

struct NegotiationRow {
    const char* name;
    Bytes in;
    Bytes reply;
    Bytes data;
};

class Negotiation : public ::testing::TestWithParam<NegotiationRow> {};

TEST_P(Negotiation, AnswersOnlyWhatChanges)
{
    Rfc2217Codec codec;
    codec.opening();
    Fed got = feed(codec, GetParam().in);
    EXPECT_EQ(got.reply, GetParam().reply) << GetParam().name;
    EXPECT_EQ(got.data, GetParam().data) << GetParam().name;
    std::size_t escapes = static_cast<std::size_t>(std::count(got.data.begin(), got.data.end(), IAC));
    EXPECT_EQ(got.protocol + got.data.size() + escapes, GetParam().in.size())
        << GetParam().name << ": every byte is data, a data byte's escape, or the protocol's own, once";
}

// What ser2net 4.3 sent to our opening in a recorded session: its own
// offers, its answers, and a modem state notice.
const Bytes kSer2netOpening{IAC,  WILL, 3,   IAC, DO, 3,   IAC, WILL, 1,   IAC, DONT, 1,  IAC, DO, 0, IAC,
                            WILL, 0,    IAC, DO,  44, IAC, SB,  44,   107, 0,   IAC,  SE, IAC, DO, 3};

INSTANTIATE_TEST_SUITE_P(
    Rfc2217Codec, Negotiation,
    ::testing::Values(
        NegotiationRow{
            "server_agrees_to_our_offers", {IAC, DO, 44, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3}, {}, {}},
        NegotiationRow{"server_refuses_our_offers",
                       {IAC, DONT, 44, IAC, DONT, 0, IAC, WONT, 0, IAC, DONT, 3, IAC, WONT, 3},
                       {},
                       {}},
        NegotiationRow{"agreement_repeated", {IAC, DO, 0, IAC, DO, 0, IAC, WILL, 3, IAC, WILL, 3}, {}, {}},
        NegotiationRow{"ser2net_opening", kSer2netOpening, {IAC, DONT, 1}, {}},
        NegotiationRow{"echo_refused", {IAC, WILL, 1}, {IAC, DONT, 1}, {}},
        NegotiationRow{"our_echo_refused", {IAC, DO, 1}, {IAC, WONT, 1}, {}},
        NegotiationRow{"server_com_port_refused", {IAC, WILL, 44}, {IAC, DONT, 44}, {}},
        NegotiationRow{"unknown_refused_per_request",
                       {IAC, DO, 24, IAC, DO, 24, IAC, WILL, 24},
                       {IAC, WONT, 24, IAC, WONT, 24, IAC, DONT, 24},
                       {}},
        NegotiationRow{
            "off_for_what_is_off_unanswered", {IAC, DONT, 24, IAC, WONT, 24, IAC, DONT, 1, IAC, WONT, 1}, {}, {}},
        NegotiationRow{
            "dont_binary_then_do_again", {IAC, DO, 0, IAC, DONT, 0, IAC, DO, 0}, {IAC, WONT, 0, IAC, WILL, 0}, {}},
        NegotiationRow{"wont_sga_answered_once", {IAC, WILL, 3, IAC, WONT, 3, IAC, WONT, 3}, {IAC, DONT, 3}, {}},
        NegotiationRow{"refused_offer_asked_for_later",
                       {IAC, DONT, 0, IAC, WONT, 3, IAC, DO, 0, IAC, WILL, 3},
                       {IAC, WILL, 0, IAC, DO, 3},
                       {}},
        // A server that takes back and gives again each option we confirm:
        // two changes a round, two replies a round, never more.
        NegotiationRow{"server_toggles_our_side",
                       {IAC, DO, 0, IAC, DONT, 0, IAC, DO, 0, IAC, DO, 0, IAC, DONT, 0, IAC, DO, 0},
                       {IAC, WONT, 0, IAC, WILL, 0, IAC, WONT, 0, IAC, WILL, 0},
                       {}},
        NegotiationRow{"server_toggles_its_side",
                       {IAC, WILL, 3, IAC, WONT, 3, IAC, WILL, 3, IAC, WILL, 3, IAC, WONT, 3, IAC, WILL, 3},
                       {IAC, DONT, 3, IAC, DO, 3, IAC, DONT, 3, IAC, DO, 3},
                       {}},
        NegotiationRow{"commands_between_data", {'a', IAC, 241, 'b', IAC, DO, 44, 'c'}, {}, {'a', 'b', 'c'}},
        NegotiationRow{
            "subnegotiation_is_no_data", {'x', IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE, 'y'}, {}, {'x', 'y'}},
        NegotiationRow{"malformed_subnegotiation_dropped", {IAC, SB, 44, 101, IAC, 'z', 'q'}, {}, {'q'}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(Rfc2217Codec, AnIacCountsWithTheByteThatSaysWhatItIs)
{
    // The protocol's bytes are charged as the line's time: a command split
    // over two reads is counted once, in the read that completes it.
    Rfc2217Codec codec;
    codec.opening();
    EXPECT_EQ(feed(codec, {'a', IAC}).protocol, 0u);
    Fed escaped = feed(codec, {IAC});
    EXPECT_EQ(escaped.data, (Bytes{0xFF}));
    EXPECT_EQ(escaped.protocol, 0u) << "a data 0xFF and its escape are one byte of data";
    EXPECT_EQ(feed(codec, {IAC}).protocol, 0u);
    EXPECT_EQ(feed(codec, {DO}).protocol, 2u);
    EXPECT_EQ(feed(codec, {24}).protocol, 1u);
    Bytes endless{IAC, SB, 44};
    endless.resize(endless.size() + Rfc2217Codec::kMaxSubnegotiation - 1 + 10, 'v');
    Fed overflow = feed(codec, endless);
    EXPECT_EQ(overflow.protocol, 2 + Rfc2217Codec::kMaxSubnegotiation) << "up to the cap";
    EXPECT_EQ(overflow.data.size(), 10u) << "past it, data";
}

TEST(Rfc2217Codec, ComPortIsAcceptedOnceTheServerSaysDo)
{
    Rfc2217Codec opened;
    opened.opening();
    EXPECT_FALSE(opened.server_accepted_com_port()) << "offered, not answered";
    EXPECT_TRUE(feed(opened, {IAC, DONT, 44}).reply.empty());
    EXPECT_FALSE(opened.server_accepted_com_port());
    EXPECT_EQ(feed(opened, {IAC, DO, 44}).reply, (Bytes{IAC, WILL, 44})) << "asked for after a refusal";
    EXPECT_TRUE(opened.server_accepted_com_port());
    EXPECT_EQ(feed(opened, {IAC, DONT, 44}).reply, (Bytes{IAC, WONT, 44}));
    EXPECT_FALSE(opened.server_accepted_com_port());

    Rfc2217Codec unopened;
    EXPECT_EQ(feed(unopened, {IAC, DO, 44, IAC, WILL, 0}).reply, (Bytes{IAC, WILL, 44, IAC, DO, 0}));
    EXPECT_TRUE(unopened.server_accepted_com_port());
}

TEST(Rfc2217Codec, APeerThatFollowsTheSameRulesSettlesTheOpeningInOneRoundTrip)
{
    // A second codec plays the server: it agrees to BINARY and SUPPRESS-GO-
    // AHEAD and refuses to let us drive its port.
    Rfc2217Codec client, server;
    Fed to_client = feed(server, client.opening());
    EXPECT_EQ(to_client.reply, (Bytes{IAC, DONT, 44, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3}));
    EXPECT_TRUE(feed(client, to_client.reply).reply.empty()) << "answers to offers are not answered";
}

TEST(Rfc2217Codec, SettingsGoOutAsComPortCommands)
{
    pc::LineFormat f{9600, 8, pc::Parity::None, 2};
    EXPECT_EQ(Rfc2217Codec::format_commands(f),
              (Bytes{IAC, SB,  44, 1,  0x00, 0x00, 0x25, 0x80, IAC, SE, IAC, SB, 44, 2,   8, IAC,
                     SE,  IAC, SB, 44, 3,    1,    IAC,  SE,   IAC, SB, 44,  4,  1,  IAC, SE}));
    pc::LineFormat odd{115200, 7, pc::Parity::Even, 4};
    Bytes cmds = Rfc2217Codec::format_commands(odd);
    EXPECT_EQ(Bytes(cmds.begin(), cmds.begin() + 10), (Bytes{IAC, SB, 44, 1, 0x00, 0x01, 0xC2, 0x00, IAC, SE}));
    EXPECT_EQ(Bytes(cmds.end() - 21, cmds.end()),
              (Bytes{IAC, SB, 44, 2, 7, IAC, SE, IAC, SB, 44, 3, 3, IAC, SE, IAC, SB, 44, 4, 2, IAC, SE}))
        << "7 data bits, even parity, two stop bits";
    EXPECT_EQ(Rfc2217Codec::control_commands(true, true),
              (Bytes{IAC, SB, 44, 5, 8, IAC, SE, IAC, SB, 44, 5, 11, IAC, SE}));
    EXPECT_EQ(Rfc2217Codec::control_commands(false, false),
              (Bytes{IAC, SB, 44, 5, 9, IAC, SE, IAC, SB, 44, 5, 12, IAC, SE}));
}

// The server's answer to each format command, read back into the field it sets.
TEST(Rfc2217Codec, FormatAnswersAreReadIntoTheirField)
{
    using pc::LineFormat, pc::Parity;
    const LineFormat asked{9600, 8, Parity::None, 2};
    struct Row {
        std::uint8_t command;
        Bytes value;
        std::optional<LineFormat> read; // nullopt: says nothing, the format stays
    };
    const Row rows[] = {
        {SET_BAUDRATE, {0x00, 0x00, 0x38, 0x40}, LineFormat{14400, 8, Parity::None, 2}},
        {SET_BAUDRATE, {0x00, 0x01, 0xC2, 0x00}, LineFormat{115200, 8, Parity::None, 2}},
        {SET_BAUDRATE, {0, 0, 0, 0}, std::nullopt}, // 0 asks for the speed
        {SET_BAUDRATE, {0x25, 0x80}, std::nullopt}, // too short
        {SET_DATASIZE, {7}, LineFormat{9600, 7, Parity::None, 2}},
        {SET_DATASIZE, {4}, std::nullopt},
        {SET_DATASIZE, {0}, std::nullopt},
        {SET_PARITY, {1}, asked},
        {SET_PARITY, {3}, LineFormat{9600, 8, Parity::Even, 2}},
        {SET_PARITY, {5}, LineFormat{9600, 8, Parity::Space, 2}},
        {SET_PARITY, {6}, std::nullopt},
        {SET_STOPSIZE, {2}, LineFormat{9600, 8, Parity::None, 4}},
        {SET_STOPSIZE, {3}, LineFormat{9600, 8, Parity::None, 3}},
        {SET_STOPSIZE, {1, 1}, std::nullopt},
        {SET_CONTROL, {8}, std::nullopt}, // no format field
    };
    for (const Row& row : rows) {
        LineFormat into = asked;
        EXPECT_EQ(Rfc2217Codec::read_format_answer(row.command, row.value, into), row.read.has_value())
            << int(row.command) << " " << ::testing::PrintToString(row.value);
        EXPECT_EQ(into, row.read.value_or(asked)) << int(row.command);
    }
}

TEST(Rfc2217Codec, TheLastAnswerToEachCommandIsKeptAndTakenOnce)
{
    Rfc2217Codec codec;
    codec.opening();
    feed(codec, {IAC, DO, 44, IAC, SB, 44, 101,  0,    0,    0x25, 0x80, IAC, SE,  IAC, SB, 44,  105, 8,   IAC, SE,
                 IAC, SB, 44, 101, 0,  0,  0xFF, 0xFF, 0xFF, 0xFF, IAC,  SE,  IAC, SB,  44, 100, 'o', 'k', IAC, SE});
    EXPECT_TRUE(codec.server_accepted_com_port());
    ASSERT_NE(codec.answer(SET_BAUDRATE), nullptr);
    EXPECT_EQ(codec.answer(SET_BAUDRATE)->value, (Bytes{0, 0, 0xFF, 0xFF})) << "the second answer replaced the first";
    EXPECT_EQ(codec.take_answer(SET_BAUDRATE), (Bytes{0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(codec.take_answer(SET_BAUDRATE), std::nullopt) << "taken already";
    EXPECT_FALSE(codec.answer(SET_BAUDRATE)->fresh);
    EXPECT_EQ(codec.answer(SET_BAUDRATE)->value, (Bytes{0, 0, 0xFF, 0xFF})) << "still readable once taken";
    EXPECT_EQ(codec.take_answer(SET_CONTROL), (Bytes{8}));
    EXPECT_EQ(codec.take_answer(0), (Bytes{'o', 'k'})) << "the signature's answer, code 100, counts too";
    EXPECT_EQ(codec.answer(SET_DATASIZE), nullptr) << "never answered";

    feed(codec, {IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE});
    EXPECT_EQ(codec.take_answer(SET_BAUDRATE), (Bytes{0, 0, 0x25, 0x80})) << "a new answer is fresh again";
}

TEST(Rfc2217Codec, CodesThatAnswerNoCommandOfOursAreNotKept)
{
    Rfc2217Codec codec;
    codec.opening();
    // 113 is past the last command, 1 is a client's command, 24 is not our option.
    feed(codec,
         {IAC, SB, 44, 113, 1, IAC, SE, IAC, SB, 44, 1, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, 24, 101, 1, IAC, SE});
    for (std::uint8_t command = 0; command <= COM_PORT_COMMANDS; ++command)
        EXPECT_EQ(codec.answer(command), nullptr) << int(command);
    EXPECT_EQ(codec.take_answer(COM_PORT_COMMANDS), std::nullopt);
}

TEST(Rfc2217Codec, AServerAnsweringInALoopCostsNoMemory)
{
    Rfc2217Codec codec;
    codec.opening();
    const Bytes answer{IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE};
    feed(codec, answer);
    std::size_t held = codec.held_bytes();
    for (int i = 0; i < 100000; ++i) {
        Fed got = feed(codec, answer);
        ASSERT_TRUE(got.data.empty() && got.reply.empty());
    }
    EXPECT_EQ(codec.held_bytes(), held);
    EXPECT_EQ(codec.take_answer(SET_BAUDRATE), (Bytes{0, 0, 0x25, 0x80}));
}

TEST(Rfc2217Codec, ASubnegotiationThatNeverEndsIsDroppedAndDataFollows)
{
    Rfc2217Codec codec;
    codec.opening();
    Fed got;
    std::size_t most_held = 0;
    auto feed_watching = [&](const Bytes& in) {
        for (std::uint8_t b : in) {
            codec.feed(b, got.data, got.reply);
            most_held = std::max(most_held, codec.held_bytes());
        }
    };
    Bytes endless{IAC, SB, 44, 101};
    endless.resize(endless.size() + 10000, 'x');
    feed_watching(endless);
    EXPECT_EQ(got.data, Bytes(10000 - (Rfc2217Codec::kMaxSubnegotiation - 2), 'x')) << "past the cap, data";
    got.data.clear();
    feed_watching({IAC, SE, 'o', 'k'});
    EXPECT_EQ(got.data, (Bytes{'o', 'k'}));
    EXPECT_LE(most_held, Rfc2217Codec::kMaxSubnegotiation);
    EXPECT_EQ(codec.answer(SET_BAUDRATE), nullptr);
    feed_watching({IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE});
    EXPECT_EQ(codec.take_answer(SET_BAUDRATE), (Bytes{0, 0, 0x25, 0x80})) << "the next answer is read as one";
    EXPECT_TRUE(got.reply.empty());
}

TEST(Rfc2217Codec, ASubnegotiationIsKeptUpToItsCapAndDataPastIt)
{
    // The option, the code and the value fill the cap exactly; escaped IACs count once.
    Bytes value(Rfc2217Codec::kMaxSubnegotiation - 3, 'v');
    value.push_back(IAC);
    Bytes full{IAC, SB, 44, 100};
    for (std::uint8_t b : value) Rfc2217Codec::encode_data(b, full);
    Bytes fits = full;
    fits.insert(fits.end(), {IAC, SE, 'd'});
    Bytes over = full;
    over.insert(over.end(), {IAC, IAC, 'w', IAC, SE, 'd'});

    Rfc2217Codec codec;
    codec.opening();
    EXPECT_EQ(feed(codec, fits).data, (Bytes{'d'}));
    EXPECT_EQ(codec.take_answer(0), value);
    EXPECT_EQ(feed(codec, over).data, (Bytes{0xFF, 'w', 'd'})) << "from the byte past the cap, data";
    EXPECT_EQ(codec.take_answer(0), std::nullopt);
}

} // namespace
