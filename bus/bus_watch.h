#pragma once
// A bus watched as it goes (a pc::TrafficSink): the bytes each side sends
// split into frames (bus/rtu_framer.h), each frame counted
// (bus/bus_monitor.h) and shown as it ends, a line a frame:
//
//       12.406512  request    01 03 00 00 00 0A C5 CD  CRC ok
//       12.418921  answer     01 03 14 00 01 00 02 ... 80 00  CRC ok, 1.953 ms after it
//
// its time since the start, what it was taken as, its bytes (16 a line) and
// its CRC check, with what broke the protocol's timing.
#include <functional>
#include <string>

#include "bus/bus_monitor.h"
#include "bus/rtu_framer.h"
#include "pc/traffic_sink.h"

namespace bus {

class BusWatch final : public pc::TrafficSink {
public:
    using Show = std::function<void(const std::string& pc_text)>;
    // Times from `origin` on; `sent` and `received`: the side that sends
    // what the line sends and receives (unknown on a multi-drop bus).
    BusWatch(pc::Nanoseconds origin, Side sent, Side received, Show show);
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    void record(Direction direction, std::uint8_t byte, pc::Nanoseconds at, pc::Nanoseconds char_time) override;
    void note(pc::Nanoseconds, const std::string&) override {}
    void settings(pc::Nanoseconds, const pc::LineFormat&) override;
    void idle(pc::Nanoseconds now, pc::Nanoseconds settled) override;
    pc::Nanoseconds next_due() const override;
    // The watch has ended: the frames under way count as far as they came.
    void finish();

    const BusMonitor& monitor() const { return m_monitor; }

private:
    void ended(Side side, RtuFrame&& frame);

    pc::Nanoseconds m_origin;
    Side m_sent_side, m_received_side;
    Show m_show;
    BusMonitor m_monitor;
    RtuFramer m_sent, m_received;
};

// A frame's line as the watch shows it.
std::string frame_line(const RtuFrame& frame, FrameKind kind, pc::Nanoseconds origin,
                       std::optional<pc::Nanoseconds> turnaround);

} // namespace bus
