/*
 * Records frames as a pcapng file: record() feeds a framer per port and direction, and each frame
 * that ends passes through packet() to write() as one block. An interface block stands for a port
 * at one speed, so settings() must have described the port before its frames can be written.
 * keep() has to come before the first settings(), because write() discards everything until then
 * and the section header is produced only once.
 */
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

Capture::Port::Port(Capture& capture, pc::ComPort port)
    : sent([&capture, port](RtuFrame&& f) { capture.packet(port, Direction::Out, std::move(f)); }),
      received([&capture, port](RtuFrame&& f) { capture.packet(port, Direction::In, std::move(f)); })
{}

Capture::Capture(const std::string& path, std::string name, pc::Nanoseconds origin, std::int64_t origin_wall_ns,
                 const pc::Ending& ending, Stopped stopped, const std::function<void()>& waiting)
    : m_path(path), m_origin(origin), m_origin_wall_ns(origin_wall_ns), m_ending(ending),
      m_stopped(std::move(stopped)), m_ports{{*this, pc::ComPort::com1}, {*this, pc::ComPort::com2}}
{
    port(pc::ComPort::com1).name = std::move(name);
    struct stat st {};
    // Whatever already stands at the path is opened but not emptied here; m_created stays empty,
    // so the destructor will not remove it.
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
        m_file = pc::open_for_writing(path, O_CLOEXEC | O_NOCTTY, pc::watch(ending), waiting);
        return;
    }
    // O_EXCL makes the open fail if a file has appeared since the stat. It also refuses a symbolic
    // link as the last component, so a link to a missing target needs the name behind it.
    std::string made = pc::name_behind_links(path);
    m_file = pc::Fd(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!m_file.valid()) throw pc::SystemError("open", path, errno);
    m_created = made;
}

Capture::~Capture()
{
    if (!m_kept && !m_created.empty()) ::unlink(m_created.c_str()); // never kept: nothing stays of it
}

void Capture::hear_com2(std::string name)
{
    Port& com2 = port(pc::ComPort::com2);
    com2.name = std::move(name);
    com2.requests = Direction::In;
}

void Capture::keep()
{
    // Earlier contents survive until this point. Only a regular file that was there before is
    // truncated; a new one is empty already, and a pipe or device has no length to cut.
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
    // Set before the callback, so m_stopped is called at most once and no block follows one that
    // was cut short. A write ended by a signal is not reported as an error.
    m_failed = true;
    if (!m_ending.signal_number()) m_stopped(errno);
}

void Capture::settings(pc::ComPort line, pc::Nanoseconds, const pc::LineFormat& format)
{
    Port& p = port(line);
    if (format.speed_bps == 0 || format.speed_bps == p.speed_bps) return;
    // The frames under way were at the speed before.
    p.sent.end();
    p.received.end();
    if (!m_begun) write(section_header());
    m_begun = true;
    write(interface_description(kLinkTypeUser0, p.name, format.speed_bps));
    p.speed_bps = format.speed_bps;
    p.interface = ++m_interfaces;
}

void Capture::record(pc::ComPort line, Direction direction, std::uint8_t byte, pc::Nanoseconds at,
                     pc::Nanoseconds char_time)
{
    Port& p = port(line);
    (direction == Direction::Out ? p.sent : p.received).add(byte, at, char_time);
}

void Capture::idle(pc::ComPort line, pc::Nanoseconds, pc::Nanoseconds settled)
{
    // Bytes sent are known at once; those received are settled up to `settled`.
    port(line).sent.idle(settled);
    port(line).received.idle(settled);
    // Comes after the framers, so an answer they complete is matched before its request can time
    // out.
    m_requests.idle(settled);
}

pc::Nanoseconds Capture::next_due() const
{
    pc::Nanoseconds due = pc::kNever;
    for (const Port& p : m_ports) due = std::min({due, p.sent.next_due(), p.received.next_due()});
    if (m_listen_only) due = std::min(due, m_requests.next_due());
    return due;
}

void Capture::finish()
{
    for (Port& p : m_ports) {
        p.sent.end();
        p.received.end();
    }
}

void Capture::packet(pc::ComPort line, Direction direction, RtuFrame&& frame)
{
    const Port& p = port(line);
    if (p.interface == 0) return; // nothing goes on the line before its settings
    const bool request =
        m_listen_only ? m_requests.frame(Side::unknown, frame) == FrameKind::request : direction == p.requests;
    // A request is stamped with its end and anything else with its start, so the difference
    // between request and answer is the turnaround: 12.408 s and 12.410 s give 2 ms.
    const pc::Nanoseconds at = request ? frame.ends : frame.starts;
    const auto time_ns = static_cast<std::uint64_t>(m_origin_wall_ns + (at - m_origin));
    // p.interface is one above the file's own numbering, which starts at 0, leaving 0 free to mean
    // not yet described.
    write(enhanced_packet(p.interface - 1, time_ns, frame.bytes,
                          {.inbound = direction == Direction::In, .too_long = frame.too_long()}));
}

} // namespace bus
