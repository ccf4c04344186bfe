#pragma once
// How a line over TCP whose server has gone is found again: dialled again,
// without blocking, after a pause of 100 ms that doubles with each failed
// dial to at most 5 s. A connection that lasted kLongestPause or more
// starts the pauses from 100 ms again; one that ends sooner (a server that
// accepts and closes) counts as a failed dial, so no server makes the
// program dial in a loop. Meanwhile nothing wakes but the next dial.
#include <functional>
#include <memory>
#include <vector>

#include "pc/fd.h"
#include "pc/line/returning_line.h"
#include "pc/line/tcp.h"

namespace pc::line {

class DialWayBack final : public WayBack {
public:
    static constexpr Nanoseconds kFirstPause = 100 * kMillisecond;
    static constexpr Nanoseconds kLongestPause = 5 * kSecond;

    using Opener = std::function<std::unique_ptr<Line>(Fd connected)>;

    // `addresses`: the server's, resolved when the line was first opened.
    DialWayBack(std::vector<SocketAddress> addresses, Opener make_line);

    void begin(Nanoseconds now) override;
    std::unique_ptr<Line> look(Nanoseconds now) override;
    int descriptor() const override { return m_socket.get(); }
    bool wants_writable() const override { return m_socket.valid(); }
    Nanoseconds next_due() const override;
    std::vector<std::string> take_news() override { return {}; }

private:
    // Dials the next address, `line` set if it connected at once; false
    // when every address has been tried.
    bool dial(Nanoseconds now, std::unique_ptr<Line>& line);
    // The line on the socket that has just connected.
    std::unique_ptr<Line> connected(Nanoseconds now);
    void pause(Nanoseconds now);

    std::vector<SocketAddress> m_addresses;
    Opener m_make_line;
    Fd m_socket; // the dial under way, if any
    std::size_t m_next_address = 0;
    Nanoseconds m_pause = kFirstPause;
    Nanoseconds m_next_dial = kNever;
    Nanoseconds m_dial_deadline = kNever;
    Nanoseconds m_connected_at = -kNever / 2; // the first connection: long ago
};

} // namespace pc::line
