#pragma once
// What hears the traffic on the lines as the serial links move it: every
// byte with the time it was whole on the wire (a byte sent when it left
// the shift register, a byte received when it reached the UART), each
// line's settings and what the line told, and how far each line's times
// are settled (no byte still to come can be earlier). Each call names the
// port whose link tells it: COM1 alone, or a tap's two. The traffic log is
// one; a capture of the line's frames is another (bus/). A sink must
// outlive the links that tell it.
#include <cstdint>
#include <string>
#include <vector>

#include "pc/board.h"
#include "pc/clock.h"
#include "pc/line_format.h"

namespace pc {

class TrafficSink {
public:
    enum class Direction { Out, In };

    virtual ~TrafficSink() = default;
    // A byte at time `at`; `char_time` is the line's character time now.
    virtual void record(ComPort port, Direction direction, std::uint8_t byte, Nanoseconds at,
                        Nanoseconds char_time) = 0;
    // What the line told, at time `at`.
    virtual void note(ComPort port, Nanoseconds at, const std::string& text) = 0;
    // The line's settings from `at` on.
    virtual void settings(ComPort port, Nanoseconds at, const LineFormat& format) = 0;
    // At `now`: no byte or notice still to come from the port's line can be
    // earlier than `settled`.
    virtual void idle(ComPort port, Nanoseconds now, Nanoseconds settled) = 0;
    // When idle() next has something to do; kNever when nothing waits.
    virtual Nanoseconds next_due() const = 0;
};

// Several sinks told the same, in the order given.
class TrafficSinks final : public TrafficSink {
public:
    explicit TrafficSinks(std::vector<TrafficSink*> sinks) : m_sinks(std::move(sinks)) {}
    void record(ComPort port, Direction direction, std::uint8_t byte, Nanoseconds at, Nanoseconds char_time) override
    {
        for (TrafficSink* s : m_sinks) s->record(port, direction, byte, at, char_time);
    }
    void note(ComPort port, Nanoseconds at, const std::string& text) override
    {
        for (TrafficSink* s : m_sinks) s->note(port, at, text);
    }
    void settings(ComPort port, Nanoseconds at, const LineFormat& format) override
    {
        for (TrafficSink* s : m_sinks) s->settings(port, at, format);
    }
    void idle(ComPort port, Nanoseconds now, Nanoseconds settled) override
    {
        for (TrafficSink* s : m_sinks) s->idle(port, now, settled);
    }
    Nanoseconds next_due() const override
    {
        Nanoseconds due = kNever;
        for (const TrafficSink* s : m_sinks) due = std::min(due, s->next_due());
        return due;
    }

private:
    std::vector<TrafficSink*> m_sinks;
};

} // namespace pc
