#pragma once
// What hears the traffic on the line as the serial link moves it: every
// byte with the time it was whole on the wire (a byte sent when it left
// the shift register, a byte received when it reached the UART), the
// line's settings and what the line told, and how far the line's times are
// settled (no byte still to come can be earlier). The traffic log is one;
// a capture of the line's frames is another (bus/). A sink must outlive
// the link that tells it.
#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line_format.h"

namespace pc {

class TrafficSink {
public:
    enum class Direction { Out, In };

    virtual ~TrafficSink() = default;
    // A byte at time `at`; `char_time` is the line's character time now.
    virtual void record(Direction direction, std::uint8_t byte, Nanoseconds at, Nanoseconds char_time) = 0;
    // What the line told, at time `at`.
    virtual void note(Nanoseconds at, const std::string& text) = 0;
    // The line's settings from `at` on.
    virtual void settings(Nanoseconds at, const LineFormat& format) = 0;
    // At `now`: no byte or notice still to come can be earlier than `settled`.
    virtual void idle(Nanoseconds now, Nanoseconds settled) = 0;
    // When idle() next has something to do; kNever when nothing waits.
    virtual Nanoseconds next_due() const = 0;
};

// Several sinks told the same, in the order given.
class TrafficSinks final : public TrafficSink {
public:
    explicit TrafficSinks(std::vector<TrafficSink*> sinks) : m_sinks(std::move(sinks)) {}
    void record(Direction direction, std::uint8_t byte, Nanoseconds at, Nanoseconds char_time) override
    {
        for (TrafficSink* s : m_sinks) s->record(direction, byte, at, char_time);
    }
    void note(Nanoseconds at, const std::string& text) override
    {
        for (TrafficSink* s : m_sinks) s->note(at, text);
    }
    void settings(Nanoseconds at, const LineFormat& format) override
    {
        for (TrafficSink* s : m_sinks) s->settings(at, format);
    }
    void idle(Nanoseconds now, Nanoseconds settled) override
    {
        for (TrafficSink* s : m_sinks) s->idle(now, settled);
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
