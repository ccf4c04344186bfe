#include "pc/traffic_log.h"

#include <algorithm>
#include <cerrno>

#include "pc/error.h"

namespace pc {

namespace {
constexpr int kBytesPerLine = 32;
constexpr Nanoseconds kFlushEvery = 100 * kMillisecond;
} // namespace

TrafficLog::TrafficLog(const std::string& path) : m_file(std::fopen(path.c_str(), "w")), m_origin(monotonic_now())
{
    if (!m_file) throw SystemError("open", path, errno);
    std::fputs("# scopetest traffic log: seconds since start, > sent to the far end, < received from it, "
               "bytes in hex\n",
               m_file);
    std::fflush(m_file);
}

TrafficLog::~TrafficLog()
{
    flush();
    std::fclose(m_file);
}

void TrafficLog::write(Direction direction)
{
    Burst& b = m_bursts[static_cast<int>(direction)];
    if (b.count == 0) return;
    double seconds = static_cast<double>(b.first - m_origin) / 1e9;
    std::fprintf(m_file, "%.6f %c%s\n", seconds, direction == Direction::Out ? '>' : '<', b.hex.c_str());
    b.hex.clear();
    b.count = 0;
    m_unflushed = true;
}

void TrafficLog::record(Direction direction, std::uint8_t byte, Nanoseconds at, Nanoseconds char_time)
{
    Burst& b = m_bursts[static_cast<int>(direction)];
    if (b.count > 0 && (at - b.last > 2 * b.char_time || b.count == kBytesPerLine)) write(direction);
    if (b.count == 0) b.first = at;
    b.last = at;
    b.char_time = char_time;
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    b.hex += hex;
    ++b.count;
}

void TrafficLog::idle(Nanoseconds now)
{
    for (Direction d : {Direction::Out, Direction::In}) {
        const Burst& b = m_bursts[static_cast<int>(d)];
        if (b.count > 0 && now - b.last > 2 * b.char_time) write(d);
    }
    if (m_unflushed && now - m_flushed_at >= kFlushEvery) {
        std::fflush(m_file);
        m_flushed_at = now;
        m_unflushed = false;
    }
}

Nanoseconds TrafficLog::next_due() const
{
    Nanoseconds due = m_unflushed ? m_flushed_at + kFlushEvery : kNever;
    for (const Burst& b : m_bursts) {
        if (b.count > 0) due = std::min(due, b.last + 2 * b.char_time + 1);
    }
    return due;
}

void TrafficLog::flush()
{
    write(Direction::Out);
    write(Direction::In);
    std::fflush(m_file);
    m_unflushed = false;
}

} // namespace pc
