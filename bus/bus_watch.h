#pragma once
// A bus watched as it goes (a pc::TrafficSink): the bytes each side sends
// split into frames (bus/rtu_framer.h), each frame counted
// (bus/bus_monitor.h) and shown as it ends, a line a frame:
//
//       12.406512  request    01 03 00 00 00 0A C5 CD  CRC ok
//       12.418921  answer     01 03 14 00 01 00 02 ... 80 00  CRC ok, 1.953 ms after it
//
// its time since the start, what it was taken as, its bytes (16 a line) and
// its CRC check, with what broke the protocol's timing. A tap's watch hears
// what each of its lines received, each frame as its sender sent it, and
// shows which way it went:
//
//       12.406512  app>dev  request   01 03 00 00 00 0A C5 CD  CRC ok
#include <functional>
#include <string>
#include <vector>

#include "bus/bus_monitor.h"
#include "bus/rtu_framer.h"
#include "pc/traffic_sink.h"

namespace bus {

// What a watch hears: a port's traffic one way, the side that sent it, and
// what shows which way a frame went ("app>dev"; empty for nothing).
struct Heard {
    pc::ComPort port;
    pc::TrafficSink::Direction direction;
    Side side;
    std::string from_to;
};

class BusWatch final : public pc::TrafficSink {
public:
    using Show = std::function<void(const std::string& pc_text)>;
    // Times from `origin` on; what it hears, and no other traffic.
    BusWatch(pc::Nanoseconds origin, std::vector<Heard> heard, Show show);
    // COM1's line both ways: `sent` and `received`, the side that sends what
    // the line sends and receives (unknown on a multi-drop bus).
    BusWatch(pc::Nanoseconds origin, Side sent, Side received, Show show)
        : BusWatch(origin,
                   {{pc::ComPort::com1, Direction::Out, sent, {}}, {pc::ComPort::com1, Direction::In, received, {}}},
                   std::move(show))
    {}
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    void record(pc::ComPort port, Direction direction, std::uint8_t byte, pc::Nanoseconds at,
                pc::Nanoseconds char_time) override;
    void note(pc::ComPort, pc::Nanoseconds, const std::string&) override {}
    void settings(pc::ComPort, pc::Nanoseconds, const pc::LineFormat&) override;
    void idle(pc::ComPort port, pc::Nanoseconds now, pc::Nanoseconds settled) override;
    pc::Nanoseconds next_due() const override;
    // The watch has ended: the frames under way count as far as they came.
    void finish();

    const BusMonitor& monitor() const { return m_monitor; }

private:
    void ended(const Heard& heard, RtuFrame&& frame);

    pc::Nanoseconds m_origin;
    std::vector<Heard> m_heard;
    Show m_show;
    BusMonitor m_monitor;
    std::vector<RtuFramer> m_framers; // one for each of m_heard
    pc::Nanoseconds m_settled[2];     // how far each port's times are settled; for good where none is heard
};

// A frame's line as the watch shows it; `from_to` before what it was taken as, where not empty.
std::string frame_line(const RtuFrame& frame, FrameKind kind, pc::Nanoseconds origin,
                       std::optional<pc::Nanoseconds> turnaround, const std::string& from_to = {});

} // namespace bus
