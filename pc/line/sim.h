#pragma once
// Built-in far ends, for a bench without the instrument:
//   WireLine   a wire from the port's TX pin to its RX pin: every byte sent
//              arrives back the moment it has left the UART;
//   SilentLine a line with nothing on it: what is sent is lost, nothing comes.
#include <deque>
#include <utility>

#include "pc/line/line.h"

namespace pc::line {

class WireLine final : public Line {
public:
    Nanoseconds next_arrival() const override { return m_bytes.empty() ? kNever : m_bytes.front().second; }
    std::uint8_t take() override;
    bool send(std::uint8_t byte, Nanoseconds now) override;

private:
    std::deque<std::pair<std::uint8_t, Nanoseconds>> m_bytes;
};

class SilentLine final : public Line {
public:
    Nanoseconds next_arrival() const override { return kNever; }
    std::uint8_t take() override { return 0; }
    bool send(std::uint8_t, Nanoseconds) override { return true; }
};

} // namespace pc::line
