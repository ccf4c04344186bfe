#pragma once
// A line only listened to, as an RS-485 adapter hung on a multi-drop bus
// where others talk: nothing is ever written to it (what the UART would
// send is dropped here and counted), its speed and format follow the UART,
// and its modem lines (DTR, RTS) are left as they are. Every other call
// goes to the line it wraps.
#include <memory>

#include "pc/line/line.h"

namespace pc::line {

class ListenOnlyLine final : public Line {
public:
    explicit ListenOnlyLine(std::unique_ptr<Line> line) : m_line(std::move(line)) {}

    Arrival arrival() const override { return m_line->arrival(); }
    std::size_t send(std::span<const TimedByte> bytes) override
    {
        m_dropped += bytes.size();
        return bytes.size();
    }
    Reading receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into) override
    {
        return m_line->receive(now, most, into);
    }
    LineWaits waits() const override { return m_line->waits(); }
    void run(Nanoseconds now) override { m_line->run(now); }
    void apply(const LineSettings& settings) override
    {
        LineSettings listened = settings;
        listened.modem_lines = false;
        m_line->apply(listened);
    }
    std::vector<LineNotice> take_notices() override { return m_line->take_notices(); }
    std::optional<LineErrors> count_errors() override { return m_line->count_errors(); }
    bool gone() const override { return m_line->gone(); }
    std::string absent_far_end() const override { return m_line->absent_far_end(); }

    // Bytes the UART would have sent, never written.
    std::size_t dropped() const { return m_dropped; }

private:
    std::unique_ptr<Line> m_line;
    std::size_t m_dropped = 0;
};

} // namespace pc::line
