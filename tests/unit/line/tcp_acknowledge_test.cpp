// A TCP line (raw or RFC 2217) acknowledges what it reads at once. A far end
// that still has Nagle's algorithm on holds each small write until the one
// before it is acknowledged, and a connection that answers what it reads
// (an echo's request and reply) is one the kernel acknowledges late.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pc/ending.h"
#include "pc/fd.h"
#include "pc/line/rfc2217.h"
#include "pc/line/tcp.h"

namespace {

constexpr int kHangGuardMs = 5000;

struct Kind {
    const char* name;
    std::function<std::unique_ptr<pc::line::Line>(pc::Fd)> make;
    friend void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }
};

class TcpAcknowledge : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        pc::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(::listen(listener.get(), 1), 0);
        ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
        pc::Ending ending;
        line = GetParam().make(pc::line::connect_tcp(
            pc::line::resolve_tcp("127.0.0.1", ntohs(address.sin_port), ending), "127.0.0.1", ending));
        server = pc::Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(server.valid());
    }

    // What the line sent, once it has (an RFC 2217 line's opening too).
    void take_from_client()
    {
        pollfd p{server.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, kHangGuardMs), 1);
        std::uint8_t got[4096];
        ASSERT_GT(::read(server.get(), got, sizeof got), 0);
    }
    // The server's byte, read by the line.
    void receive(std::uint8_t byte)
    {
        ASSERT_EQ(::write(server.get(), &byte, 1), 1);
        pollfd p{line->waits().descriptor, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, kHangGuardMs), 1);
        into.clear();
        line->receive(0, 64, into);
        ASSERT_EQ(into.size(), 1u);
    }
    bool acknowledges_at_once() const
    {
        int on = 0;
        socklen_t size = sizeof on;
        ::getsockopt(line->waits().descriptor, IPPROTO_TCP, TCP_QUICKACK, &on, &size);
        return on != 0;
    }

    std::unique_ptr<pc::line::Line> line;
    pc::Fd server;
    std::vector<pc::TimedByte> into;
};

TEST_P(TcpAcknowledge, WhatALineReadsIsAcknowledgedAtOnceThoughItAnswers)
{
    if (std::string(GetParam().name) == "rfc2217") {
        ASSERT_NO_FATAL_FAILURE(take_from_client()); // the opening
    }
    // Requests read past the line, each answered: the kernel now delays its
    // acknowledgements.
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t request = 'a';
        ASSERT_EQ(::write(server.get(), &request, 1), 1);
        pollfd p{line->waits().descriptor, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, kHangGuardMs), 1);
        std::uint8_t got[16];
        ASSERT_EQ(::read(line->waits().descriptor, got, sizeof got), 1);
        const pc::TimedByte reply[] = {{'q', 0}};
        ASSERT_EQ(line->send(reply), 1u);
        ASSERT_NO_FATAL_FAILURE(take_from_client());
    }
    ASSERT_FALSE(acknowledges_at_once()) << "a connection that answers what it reads: acknowledgements delayed";
    ASSERT_NO_FATAL_FAILURE(receive('b'));
    EXPECT_TRUE(acknowledges_at_once()) << "what the line read is acknowledged at once";
}

INSTANTIATE_TEST_SUITE_P(
    Line, TcpAcknowledge,
    ::testing::Values(Kind{"raw", [](pc::Fd fd) { return std::make_unique<pc::line::TcpLine>(std::move(fd)); }},
                      Kind{"rfc2217",
                           [](pc::Fd fd) { return std::make_unique<pc::line::Rfc2217Line>(std::move(fd)); }}),
    [](const ::testing::TestParamInfo<Kind>& row) { return row.param.name; });

} // namespace
