#pragma once
// An RFC 2217 client over TCP: the serial port of a device server (ser2net
// and the like), with the speed, data format, DTR and RTS of the UART sent
// as COM-PORT-OPTION commands after each change. Data is escaped both ways.
// The server's answers are read as they come and kept, never waited for.
// What the client has to write (data, negotiation replies, commands) waits
// in one bounded queue: while it is full, the UART's bytes wait and the
// server is neither read nor watched for input, so a server that sends and
// never reads costs no memory and no time. The server's own protocol bytes
// are read no faster than data: each one counts as a byte of the line's
// time, so a flood of negotiation or answers costs what a flood of data does.
// The server's answers to the format commands are checked against what was
// asked: a field it set otherwise is a notice, once for each change asked.
#include <optional>
#include <string>
#include <vector>

#include "pc/ending.h"
#include "pc/fd.h"
#include "pc/line/line.h"
#include "pc/line/rfc2217_codec.h"

namespace pc::line {

class Rfc2217Line final : public Line {
public:
    // On a connected socket: the opening negotiation is sent at once.
    explicit Rfc2217Line(Fd connected);

    Arrival arrival() const override { return Arrival::AtOnce; }
    std::size_t send(std::span<const TimedByte> bytes) override;
    Reading receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into) override;
    LineWaits waits() const override;
    // Writes what waits for the socket.
    void run(Nanoseconds) override { flush(); }
    void apply(const LineSettings& settings) override;
    std::vector<LineNotice> take_notices() override { return std::move(m_notices); }
    // The server's line state is not asked for.
    std::optional<LineErrors> count_errors() override { return std::nullopt; }
    bool gone() const override { return m_silent; }
    // A server that never agreed to the COM-PORT-OPTION: a raw TCP port.
    std::string absent_far_end() const override;
    // A server tells nothing of what its device's far end set.
    std::optional<LineFormat> far_end_format() const override { return std::nullopt; }

private:
    bool reads() const;
    void flush();
    void queue(const std::vector<std::uint8_t>& bytes);
    // Compares the answers that came to the format asked last.
    void check_answers();

    Fd m_fd;
    bool m_silent = false;
    telnet::Rfc2217Codec m_codec;
    std::vector<std::uint8_t> m_out;
    std::vector<std::uint8_t> m_data, m_reply; // reused for each read
    std::optional<LineFormat> m_asked;         // the format last sent
    std::vector<std::uint8_t> m_awaited;       // its commands not answered yet
    std::vector<LineNotice> m_notices;
};

} // namespace pc::line
