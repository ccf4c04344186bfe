#pragma once
// A traffic log of Modbus RTU traffic (pc/traffic_log.h), a frame a line:
// split at the silent interval, as the RTU view and the capture split
// them, 256 bytes at most.
#include "pc/traffic_log.h"

namespace bus {

extern const pc::TrafficLog::Grouping kRtuFrameLines;

} // namespace bus
