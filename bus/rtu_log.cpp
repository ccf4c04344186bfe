#include "bus/rtu_log.h"

#include "bus/rtu.h"
#include "bus/rtu_framer.h"

namespace bus {

namespace {

// A byte whole this long after the one before it began after the silent interval.
pc::Nanoseconds frame_gap(pc::Nanoseconds char_time)
{
    return silent_interval(char_time) + char_time;
}

} // namespace

const pc::TrafficLog::Grouping kRtuFrameLines = {
    frame_gap, RtuFrame::kMostBytes, "a line per Modbus RTU frame (at the silent interval, 256 bytes at most)"};

} // namespace bus
