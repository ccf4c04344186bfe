#pragma once
// What every descriptor-backed line shares: a receive buffer filled when the
// descriptor is readable, byte-wise sends, and going silent once the peer is
// gone (EOF, EIO, EPIPE, a reset) instead of failing the program.
#include "pc/fd.h"
#include "pc/line/line.h"
#include "pc/line/receive_buffer.h"

namespace pc::line {

class FdLine : public Line {
public:
    int poll_fd() const override { return m_silent ? -1 : m_fd.get(); }
    void on_readable(Nanoseconds now) override;
    Nanoseconds next_arrival() const override;
    std::uint8_t take() override;
    std::size_t waiting() const override { return m_received.size(); }
    bool send(std::uint8_t byte, Nanoseconds now) override;

protected:
    explicit FdLine(Fd fd) : m_fd(std::move(fd)) {}
    int fd() const { return m_fd.get(); }
    void go_silent() { m_silent = true; }

private:
    Fd m_fd;
    bool m_silent = false;
    ReceiveBuffer m_received;
};

} // namespace pc::line
