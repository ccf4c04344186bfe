#pragma once
// Timestamps on the RX terminal's lines, as a technician reads them beside
// a scope's trace: the wall-clock time a line's first byte reached the
// UART ("14:02:07.123 "), or the time since the line stamped before it
// ("+0.012345 ", the first "+0.000000 ").
#include <cstdint>
#include <optional>
#include <string>

#include "pc/clock.h"

namespace bus {

enum class Stamp { none, wall, delta };

class Stamper {
public:
    // Times on the machine's clock from `origin` on are `origin_wall_ns`
    // since the epoch.
    Stamper(Stamp stamp, pc::Nanoseconds origin, std::int64_t origin_wall_ns)
        : m_stamp(stamp), m_origin(origin), m_origin_wall_ns(origin_wall_ns)
    {}
    bool stamps() const { return m_stamp != Stamp::none; }
    // The stamp of a line whose first byte came at `at`; empty for none.
    std::string at(pc::Nanoseconds at);

private:
    Stamp m_stamp;
    pc::Nanoseconds m_origin;
    std::int64_t m_origin_wall_ns;
    std::optional<pc::Nanoseconds> m_last;
};

} // namespace bus
