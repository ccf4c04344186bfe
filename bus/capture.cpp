#include "bus/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bus/pcapng.h"
#include "pc/blocking_write.h"
#include "pc/error.h"
#include "pc/output_file.h"

namespace bus {

Capture::Capture(const std::string& path, std::string name, pc::Nanoseconds origin, std::int64_t origin_wall_ns,
                 const pc::Ending& ending, Stopped stopped, const std::function<void()>& waiting)
    : m_path(path), m_name(std::move(name)), m_origin(origin), m_origin_wall_ns(origin_wall_ns), m_ending(ending),
      m_stopped(std::move(stopped)), m_sent([this](RtuFrame&& f) { packet(Direction::Out, std::move(f)); }),
      m_received([this](RtuFrame&& f) { packet(Direction::In, std::move(f)); })
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
        m_file = pc::open_for_writing(path, O_CLOEXEC | O_NOCTTY, pc::watch(ending), waiting);
        return;
    }
    std::string made = pc::name_behind_links(path);
    m_file = pc::Fd(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!m_file.valid()) throw pc::SystemError("open", path, errno);
    m_created = made;
}

Capture::~Capture()
{
    if (!m_kept && !m_created.empty()) ::unlink(m_created.c_str()); // never kept: nothing stays of it
}

void Capture::keep()
{
    struct stat st {};
    if (m_created.empty() && ::fstat(m_file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::ftruncate(m_file.get(), 0) != 0)
        throw pc::SystemError("truncate", m_path, errno);
    m_kept = true;
}

void Capture::write(const std::string& bytes)
{
    if (m_failed || !m_kept) return;
    if (pc::write_all(m_file.get(), bytes.data(), bytes.size(), &m_ending)) return;
    m_failed = true;
    if (!m_ending.signal_number()) m_stopped(errno);
}

void Capture::settings(pc::Nanoseconds, const pc::LineFormat& format)
{
    if (format.speed_bps == 0 || format.speed_bps == m_speed_bps) return;
    // The frames under way were at the speed before.
    m_sent.end();
    m_received.end();
    if (!m_begun) write(section_header());
    m_begun = true;
    write(interface_description(kLinkTypeUser0, m_name, format.speed_bps));
    m_speed_bps = format.speed_bps;
    ++m_interfaces;
}

void Capture::record(Direction direction, std::uint8_t byte, pc::Nanoseconds at, pc::Nanoseconds char_time)
{
    (direction == Direction::Out ? m_sent : m_received).add(byte, at, char_time);
}

void Capture::idle(pc::Nanoseconds, pc::Nanoseconds settled)
{
    // Bytes sent are known at once; those received are settled up to `settled`.
    m_sent.idle(settled);
    m_received.idle(settled);
}

pc::Nanoseconds Capture::next_due() const
{
    return std::min(m_sent.next_due(), m_received.next_due());
}

void Capture::finish()
{
    m_sent.end();
    m_received.end();
}

void Capture::packet(Direction direction, RtuFrame&& frame)
{
    if (m_interfaces == 0) return; // nothing goes on the line before its settings
    const bool request = direction == Direction::Out;
    const pc::Nanoseconds at = request ? frame.ends : frame.starts;
    const auto time_ns = static_cast<std::uint64_t>(m_origin_wall_ns + (at - m_origin));
    write(enhanced_packet(m_interfaces - 1, time_ns, frame.bytes,
                          {.inbound = direction == Direction::In, .too_long = frame.too_long()}));
}

} // namespace bus
