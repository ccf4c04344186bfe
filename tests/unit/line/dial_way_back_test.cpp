// The way back of a line over TCP, on real sockets on 127.0.0.1 and a time
// the test gives: when it dials, how the pauses grow and start again, and
// the line it hands back once a server answers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "pc/line/dial_way_back.h"
#include "pc/line/fd_line.h"

namespace {

using pc::Nanoseconds;
using pc::line::DialWayBack;
constexpr Nanoseconds kMs = pc::kMillisecond;

// A port on 127.0.0.1 that a listener may take, and the addresses to dial it.
class Server {
public:
    Server()
    {
        m_listener = pc::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int on = 1;
        ::setsockopt(m_listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    void listen() { ::listen(m_listener.get(), 4); }
    pc::Fd accept() { return pc::Fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
    std::vector<pc::line::SocketAddress> addresses() const
    {
        return pc::line::resolve_tcp("127.0.0.1", port, pc::Ending());
    }

    std::uint16_t port = 0;

private:
    pc::Fd m_listener; // bound, not listening: a dial is refused
};

// A line that is only the socket it was made on.
class SocketLine final : public pc::line::FdLine {
public:
    explicit SocketLine(pc::Fd fd) : FdLine(std::move(fd)) {}
    int socket() const { return fd(); }
};

DialWayBack::Opener socket_line()
{
    return [](pc::Fd fd) -> std::unique_ptr<pc::line::Line> { return std::make_unique<SocketLine>(std::move(fd)); };
}

// Looks at `now` until the dial under way has its answer (the socket's
// readiness, not time), then once more.
std::unique_ptr<pc::line::Line> look_until_answered(DialWayBack& way, Nanoseconds now)
{
    std::unique_ptr<pc::line::Line> line = way.look(now);
    while (!line && way.descriptor() >= 0) {
        pollfd p{way.descriptor(), POLLOUT, 0};
        ::poll(&p, 1, 5000);
        line = way.look(now);
    }
    return line;
}

TEST(DialWayBack, APauseFirstThenADialThatIsRefusedDoublesThePause)
{
    Server server; // not listening
    DialWayBack way(server.addresses(), socket_line());
    way.begin(0);
    EXPECT_EQ(way.next_due(), 100 * kMs);
    EXPECT_EQ(way.descriptor(), -1) << "nothing to wait on but the time";
    EXPECT_EQ(way.look(99 * kMs), nullptr);
    EXPECT_EQ(way.descriptor(), -1) << "no dial before its time";
    std::vector<Nanoseconds> dials;
    Nanoseconds now = 100 * kMs;
    for (int i = 0; i < 8; ++i) {
        dials.push_back(now);
        EXPECT_EQ(look_until_answered(way, now), nullptr);
        now = way.next_due();
    }
    EXPECT_EQ(dials, (std::vector<Nanoseconds>{100 * kMs, 300 * kMs, 700 * kMs, 1500 * kMs, 3100 * kMs, 6300 * kMs,
                                               11300 * kMs, 16300 * kMs}))
        << "100 ms doubling, at most 5 s";
}

TEST(DialWayBack, AServerThatAnswersGivesTheLineBackConnected)
{
    Server server;
    DialWayBack way(server.addresses(), socket_line());
    server.listen();
    way.begin(0);
    std::unique_ptr<pc::line::Line> line = look_until_answered(way, 100 * kMs);
    ASSERT_NE(line, nullptr);
    pc::Fd far = server.accept();
    ASSERT_TRUE(far.valid());
    ASSERT_EQ(::write(static_cast<SocketLine&>(*line).socket(), "x", 1), 1);
    char got = 0;
    EXPECT_EQ(::read(far.get(), &got, 1), 1);
    EXPECT_EQ(got, 'x');
    EXPECT_EQ(way.descriptor(), -1);
    EXPECT_EQ(way.next_due(), pc::kNever);
}

TEST(DialWayBack, OnlyAConnectionThatLastedStartsThePausesAgain)
{
    Server server;
    server.listen();
    DialWayBack way(server.addresses(), socket_line());
    Nanoseconds now = 0;
    auto lose_after = [&](Nanoseconds lasted) {
        now += lasted;
        way.begin(now);
        Nanoseconds pause = way.next_due() - now;
        now = way.next_due();
        EXPECT_NE(look_until_answered(way, now), nullptr);
        server.accept();
        return pause;
    };
    EXPECT_EQ(lose_after(0), 100 * kMs) << "the first connection, from the start, lasted";
    // A server that accepts and closes: a connection that ends at once
    // counts as a failed dial, so no server makes the program dial in a loop.
    EXPECT_EQ(lose_after(10 * kMs), 200 * kMs);
    EXPECT_EQ(lose_after(10 * kMs), 400 * kMs);
    EXPECT_EQ(lose_after(DialWayBack::kLongestPause), 100 * kMs) << "one that lasted starts them again";
}

} // namespace
