#include "pc/traffic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/blocking_write.h"
#include "pc/error.h"
#include "pc/output_file.h"

namespace pc {

namespace {
Nanoseconds two_characters(Nanoseconds char_time)
{
    return 2 * char_time + 1;
}
constexpr Nanoseconds kFlushEvery = 100 * kMillisecond;
constexpr std::size_t kWriteAt = 4096;
} // namespace

const TrafficLog::Grouping TrafficLog::kBursts = {two_characters, 32,
                                                  "a line per burst (after a character's quiet, or 32 bytes)"};

TrafficLog::TrafficLog(const std::string& path, Nanoseconds origin, const Ending& ending,
                       const std::function<void()>& waiting, const Grouping& grouping)
    : m_grouping(grouping), m_path(path), m_ending(ending), m_origin(origin)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
        m_fd = open_for_writing(path, O_CLOEXEC | O_NOCTTY, watch(ending), waiting);
        return;
    }
    std::string name = name_behind_links(path);
    m_fd = Fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!m_fd.valid()) throw SystemError("open", path, errno);
    m_created = name;
}

TrafficLog::~TrafficLog()
{
    if (m_kept) flush();
    else if (!m_created.empty()) ::unlink(m_created.c_str()); // never kept: nothing stays of it
}

void TrafficLog::keep(const std::string& about, const LineFormat& start)
{
    struct stat st {};
    if (m_created.empty() && ::fstat(m_fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(m_fd.get(), 0) != 0)
        throw SystemError("truncate", m_path, errno);
    m_kept = true;
    m_format = start;
    std::string heading = std::string("# scopetest traffic log: seconds since start, > sent to the far end, < received "
                                      "from it, bytes in hex, ") +
                          m_grouping.per_line + "\n";
    if (!about.empty()) heading += "# " + about + "\n";
    m_text.insert(0, heading);
    write_out();
}

void TrafficLog::write_out()
{
    if (!m_kept) return; // the file is not the log's until the line is open
    if (failed()) {
        m_text.clear();
        return;
    }
    if (!write_all(m_fd.get(), m_text.data(), m_text.size(), &m_ending)) {
        if (errno == EINTR && m_ending.signal_number()) {
            // A reader that stopped reading holds the run no longer than the signal.
            m_error = "not written whole: cut short by signal " + std::to_string(m_ending.signal_number());
            m_text.clear();
            return;
        }
        m_error = std::strerror(errno);
        std::string last = "# the log stops here: " + m_error + "\n";
        write_all(m_fd.get(), last.data(), last.size(), &m_ending);
    }
    m_text.clear();
}

void TrafficLog::hold(Nanoseconds at, std::string text)
{
    auto later =
        std::upper_bound(m_held.begin(), m_held.end(), at, [](Nanoseconds t, const Line& l) { return t < l.at; });
    m_held.insert(later, {at, std::move(text)});
}

void TrafficLog::end_burst(Direction direction)
{
    Burst& b = m_bursts[static_cast<int>(direction)];
    if (b.count == 0) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.6f %c", static_cast<double>(b.first - m_origin) / 1e9,
                  direction == Direction::Out ? '>' : '<');
    hold(b.first, stamp + b.hex + "\n");
    b.hex.clear();
    b.count = 0;
}

void TrafficLog::write_settled(Nanoseconds until)
{
    // A burst still open may yet be written before anything after its first byte.
    for (const Burst& b : m_bursts) {
        if (b.count > 0) until = std::min(until, b.first);
    }
    auto settled = m_held.begin();
    while (settled != m_held.end() && (until == kNever || settled->at <= until)) ++settled;
    if (settled == m_held.begin()) return;
    for (auto l = m_held.begin(); l != settled; ++l) m_text += l->text;
    m_held.erase(m_held.begin(), settled);
    m_unflushed = true;
}

void TrafficLog::record(Direction direction, std::uint8_t byte, Nanoseconds at, Nanoseconds char_time)
{
    Burst& b = m_bursts[static_cast<int>(direction)];
    if (b.count > 0 && (at - b.last >= m_grouping.gap(b.char_time) || b.count == m_grouping.most_bytes))
        end_burst(direction);
    if (b.count == 0) b.first = at;
    b.last = at;
    b.char_time = char_time;
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    b.hex += hex;
    ++b.count;
}

void TrafficLog::note(Nanoseconds at, const std::string& text)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "# %.6f ", static_cast<double>(at - m_origin) / 1e9);
    hold(at, stamp + text + "\n");
}

void TrafficLog::settings(Nanoseconds at, const LineFormat& format)
{
    if (format.speed_bps == 0 || format == m_format) return;
    std::string text = "speed " + format_text(format);
    if (m_format.speed_bps != 0) text += " (was " + format_text(m_format) + ")";
    m_format = format;
    note(at, text);
}

void TrafficLog::idle(Nanoseconds now, Nanoseconds settled)
{
    for (Direction d : {Direction::Out, Direction::In}) {
        const Burst& b = m_bursts[static_cast<int>(d)];
        if (b.count > 0 && settled - b.last >= m_grouping.gap(b.char_time)) end_burst(d);
    }
    write_settled(settled);
    if (m_text.size() >= kWriteAt || (m_unflushed && now - m_flushed_at >= kFlushEvery)) {
        write_out();
        m_flushed_at = now;
        m_unflushed = false;
    }
}

Nanoseconds TrafficLog::next_due() const
{
    Nanoseconds due = m_unflushed ? m_flushed_at + kFlushEvery : kNever;
    for (const Burst& b : m_bursts) {
        if (b.count > 0) due = std::min(due, b.last + m_grouping.gap(b.char_time));
    }
    return due;
}

void TrafficLog::flush()
{
    end_burst(Direction::Out);
    end_burst(Direction::In);
    write_settled(kNever);
    write_out();
    m_unflushed = false;
}

std::string format_text(const LineFormat& format)
{
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    static constexpr const char* kStop[] = {"", "", "1", "1.5", "2"};
    return std::to_string(format.speed_bps) + " bps " + std::to_string(format.data_bits) +
           kParity[static_cast<int>(format.parity)] + kStop[std::clamp(format.stop_half_bits, 2, 4)];
}

} // namespace pc
