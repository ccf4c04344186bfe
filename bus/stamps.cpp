/*
 * Makes the text before a line: local time of day, time since the previous stamp, or nothing. The
 * delta form remembers each time it stamps, so an extra call would shorten the next difference.
 */
#include "bus/stamps.h"

#include <cstdio>
#include <ctime>

namespace bus {

std::string Stamper::at(pc::Nanoseconds at)
{
    char text[40] = "";
    if (m_stamp == Stamp::wall) {
        const std::int64_t wall = m_origin_wall_ns + (at - m_origin);
        const std::time_t seconds = static_cast<std::time_t>(wall / pc::kSecond);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(wall % pc::kSecond / pc::kMillisecond));
    } else if (m_stamp == Stamp::delta) {
        // The first stamp has nothing before it and reads +0.000000.
        const pc::Nanoseconds since = m_last ? at - *m_last : 0;
        std::snprintf(text, sizeof text, "+%.6f ", static_cast<double>(since) / 1e9);
        m_last = at;
    }
    return text;
}

} // namespace bus
