// The RFC 2217 line against a server on 127.0.0.1 that the test plays by
// hand: what a read costs the line's time, and a server that asks and never
// reads the replies.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "pc/ending.h"
#include "pc/fd.h"
#include "pc/line/rfc2217.h"
#include "pc/line/tcp.h"

namespace {

using namespace pc::line::telnet;
using Bytes = std::vector<std::uint8_t>;

constexpr int kHangGuardMs = 5000;

class Rfc2217LineTest : public ::testing::Test {
protected:
    Rfc2217LineTest() { connect(); }

    // A new line to a new server, the opening taken.
    void connect()
    {
        pc::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener.get(), 1) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no listening socket";
        const auto port = ntohs(address.sin_port);
        line.emplace(pc::line::connect_tcp(pc::line::resolve_tcp("127.0.0.1", port, ending), "127.0.0.1", ending));
        server = pc::Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        EXPECT_TRUE(server.valid());
        take_from_client(); // the opening
    }

    // Writes what the server's socket takes of `bytes`.
    void offer_to_client(const Bytes& bytes) { (void)!::write(server.get(), bytes.data(), bytes.size()); }
    Bytes take_from_client()
    {
        Bytes got(1 << 16);
        ssize_t n = ::read(server.get(), got.data(), got.size());
        got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return got;
    }
    // The bytes waiting in the client's socket.
    int waiting_in_client() const
    {
        int waiting = 0;
        ::ioctl(line->waits().descriptor, FIONREAD, &waiting);
        return waiting;
    }
    // The same, once some are (a hang guard).
    int waiting_for_client() const
    {
        pollfd p{line->waits().descriptor, POLLIN, 0};
        ::poll(&p, 1, kHangGuardMs);
        return waiting_in_client();
    }

    pc::Ending ending;
    std::optional<pc::line::Rfc2217Line> line;
    pc::Fd server;
    std::vector<pc::TimedByte> into;
};

TEST_F(Rfc2217LineTest, AReadTellsHowManyOfItsBytesWereTheProtocolsOwn)
{
    offer_to_client({'a', IAC, DO, 5, IAC, IAC, IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE, 'b'});
    ASSERT_EQ(waiting_for_client(), 17);
    pc::line::Reading reading = line->receive(0, 4096, into);
    ASSERT_EQ(into.size(), 3u);
    EXPECT_EQ(into[1].byte, 0xFF);
    EXPECT_EQ(reading.protocol, 13u) << "DO 5, the answer; a data 0xFF is data";
    EXPECT_TRUE(reading.drained);
    reading = line->receive(0, 4096, into);
    EXPECT_EQ(reading.protocol, 0u) << "a read that finds nothing";
}

TEST_F(Rfc2217LineTest, AnswersThatDifferFromWhatWasAskedAreOneNoticeForEachChange)
{
    using Kind = pc::line::LineNotice::Kind;
    auto answers = [](std::uint32_t speed, std::uint8_t data_bits) {
        return Bytes{IAC,
                     SB,
                     44,
                     101,
                     static_cast<std::uint8_t>(speed >> 24),
                     static_cast<std::uint8_t>(speed >> 16),
                     static_cast<std::uint8_t>(speed >> 8),
                     static_cast<std::uint8_t>(speed),
                     IAC,
                     SE,
                     IAC,
                     SB,
                     44,
                     102,
                     data_bits,
                     IAC,
                     SE,
                     IAC,
                     SB,
                     44,
                     103,
                     1,
                     IAC,
                     SE,
                     IAC,
                     SB,
                     44,
                     104,
                     1,
                     IAC,
                     SE};
    };
    auto answered = [&](const Bytes& bytes) {
        offer_to_client(bytes);
        waiting_for_client();
        line->receive(0, 4096, into);
        return line->take_notices();
    };
    line->apply({{14400, 8, pc::Parity::None, 2}, true, true});
    take_from_client();
    EXPECT_EQ(answered(answers(9600, 7)),
              (std::vector<pc::line::LineNotice>{
                  {Kind::Refused, "the device kept 9600 bps (asked 14400 bps); the device kept 7 data bits (asked 8 "
                                  "data bits)"}}));
    EXPECT_TRUE(answered(answers(9600, 7)).empty()) << "answered already: one notice for each change asked";

    line->apply({{19200, 8, pc::Parity::None, 2}, true, true});
    take_from_client();
    EXPECT_TRUE(answered(answers(19200, 8)).empty()) << "all taken as asked";
    EXPECT_TRUE(into.empty()) << "answers are no data";
}

TEST_F(Rfc2217LineTest, AServerThatDoesNotTakeUpTheComPortOptionIsNoFarEnd)
{
    const std::string unanswered = "the server never answered its RFC 2217 negotiation (a raw port? try tcp:HOST:PORT)";
    const std::string refused = "the server refused RFC 2217 (a raw port? try tcp:HOST:PORT)";
    EXPECT_EQ(line->absent_far_end(), unanswered) << "before any answer";
    struct Case {
        const char* what;
        Bytes from_server;
        std::string absent;
    };
    for (const Case& c :
         {Case{"data alone is no answer", {'a', 'b'}, unanswered},
          Case{"answers to other options are none", {IAC, DO, BINARY, IAC, WILL, SGA}, unanswered},
          Case{"refused", {IAC, DONT, COM_PORT_OPTION}, refused},
          Case{"a raw echo reflects the offer, and refuses it", {IAC, WILL, COM_PORT_OPTION}, refused}}) {
        connect();
        offer_to_client(c.from_server);
        waiting_for_client();
        line->receive(0, 4096, into);
        if (c.from_server[1] == WILL) { // the echo gives back our DONT to its offer
            offer_to_client(take_from_client());
            waiting_for_client();
            line->receive(0, 4096, into);
        }
        EXPECT_EQ(line->absent_far_end(), c.absent) << c.what;
    }
    connect();
    offer_to_client({IAC, DO, COM_PORT_OPTION});
    waiting_for_client();
    line->receive(0, 4096, into);
    EXPECT_EQ(line->absent_far_end(), "") << "accepted: the server is there";
}

TEST_F(Rfc2217LineTest, AServerThatNeverReadsItsRepliesIsNotReadUntilItDoes)
{
    // Little room on the way to the server, so that the replies back up.
    int small = 4096;
    ::setsockopt(line->waits().descriptor, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(server.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Bytes requests;
    for (int i = 0; i < 1000; ++i) requests.insert(requests.end(), {IAC, DO, 5});
    for (int round = 0; line->waits().reads && round < 1000; ++round) {
        offer_to_client(requests);
        waiting_for_client();
        line->receive(0, 4096, into);
    }
    ASSERT_FALSE(line->waits().reads) << "the replies found room for ever";
    EXPECT_TRUE(into.empty());
    EXPECT_TRUE(line->waits().writable);
    offer_to_client(requests);
    int waiting = waiting_for_client();
    ASSERT_GT(waiting, 0);
    line->receive(0, 4096, into);
    EXPECT_EQ(waiting_in_client(), waiting) << "nothing read while the replies have no room";

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (!line->waits().reads && std::chrono::steady_clock::now() < deadline) {
        pollfd p{server.get(), POLLIN, 0};
        ::poll(&p, 1, 100);
        take_from_client();
        line->run(0);
    }
    EXPECT_TRUE(line->waits().reads) << "read again once the server took the replies";
    line->receive(0, 4096, into);
    EXPECT_LT(waiting_in_client(), waiting);
}

} // namespace
