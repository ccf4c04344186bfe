#pragma once
// An RFC 2217 client over TCP: the serial port of a device server (ser2net
// and the like), with the speed, data format, DTR and RTS of the UART sent
// as COM-PORT-OPTION commands after each change. Data is escaped both ways.
// The server's answers are read as they come and kept, never waited for.
#include <string>
#include <vector>

#include "pc/fd.h"
#include "pc/line/line.h"
#include "pc/line/receive_buffer.h"
#include "pc/line/rfc2217_codec.h"

namespace pc::line {

class Rfc2217Line final : public Line {
public:
    Rfc2217Line(const std::string& host, std::uint16_t port); // throws SystemError

    int poll_fd() const override { return m_silent ? -1 : m_fd.get(); }
    void on_readable(Nanoseconds now) override;
    bool wants_writable() const override { return !m_silent && !m_out.empty(); }
    void on_writable() override { flush(); }
    Nanoseconds next_arrival() const override { return m_received.next_arrival(); }
    std::uint8_t take() override { return m_received.take(); }
    std::size_t waiting() const override { return m_received.size(); }
    bool send(std::uint8_t byte, Nanoseconds now) override;
    void set_format(const LineFormat& format) override;
    void set_modem_lines(bool dtr, bool rts) override;

private:
    void queue(const std::vector<std::uint8_t>& bytes);
    void flush();

    Fd m_fd;
    bool m_silent = false;
    telnet::Rfc2217Codec m_codec;
    ReceiveBuffer m_received;
    std::vector<std::uint8_t> m_out;
};

} // namespace pc::line
