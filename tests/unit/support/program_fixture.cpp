#include "support/program_fixture.h"

#include <chrono>

#include "pc/line/sim.h"

namespace testing_support {

namespace {
constexpr auto kHangGuard = std::chrono::seconds(20);
}

void CaptureScreen::write(std::string_view terminal_bytes)
{
    {
        std::scoped_lock lock(m_mutex);
        m_text += terminal_bytes;
    }
    m_changed.notify_all();
}

bool CaptureScreen::wait_for(std::string_view part) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kHangGuard, [&] { return m_text.find(part) != std::string::npos; });
}

std::string CaptureScreen::text() const
{
    std::scoped_lock lock(m_mutex);
    return m_text;
}

void ScriptedLine::on_readable(pc::Nanoseconds now)
{
    m_wakeup.drain();
    std::scoped_lock lock(m_mutex);
    if (!m_incoming.empty() && m_incoming_since == pc::kNever) m_incoming_since = now;
}

pc::Nanoseconds ScriptedLine::next_arrival() const
{
    std::scoped_lock lock(m_mutex);
    return m_incoming.empty() ? pc::kNever : m_incoming_since;
}

std::uint8_t ScriptedLine::take()
{
    std::uint8_t byte;
    {
        std::scoped_lock lock(m_mutex);
        byte = m_incoming.front();
        m_incoming.pop_front();
        if (m_incoming.empty()) m_incoming_since = pc::kNever;
    }
    m_changed.notify_all();
    return byte;
}

bool ScriptedLine::send(std::uint8_t byte, pc::Nanoseconds now)
{
    {
        std::scoped_lock lock(m_mutex);
        m_sent.push_back(byte);
        m_sent_times.push_back(now);
    }
    m_changed.notify_all();
    return true;
}

void ScriptedLine::set_format(const pc::LineFormat& format)
{
    std::scoped_lock lock(m_mutex);
    m_format = format;
}

void ScriptedLine::queue(std::vector<std::uint8_t> bytes)
{
    {
        std::scoped_lock lock(m_mutex);
        m_incoming.insert(m_incoming.end(), bytes.begin(), bytes.end());
    }
    m_wakeup.signal();
}

std::vector<std::uint8_t> ScriptedLine::sent() const
{
    std::scoped_lock lock(m_mutex);
    return m_sent;
}

std::vector<pc::Nanoseconds> ScriptedLine::sent_times() const
{
    std::scoped_lock lock(m_mutex);
    return m_sent_times;
}

pc::LineFormat ScriptedLine::format() const
{
    std::scoped_lock lock(m_mutex);
    return m_format;
}

bool ScriptedLine::wait_sent(std::size_t count) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kHangGuard, [&] { return m_sent.size() >= count; });
}

bool ScriptedLine::wait_taken() const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kHangGuard, [&] { return m_incoming.empty(); });
}

ProgramWorld::ProgramWorld(std::unique_ptr<pc::line::Line> line) : machine(std::move(line), console)
{
    machine.start();
}

ProgramWorld::ProgramWorld() : ProgramWorld(std::make_unique<pc::line::WireLine>()) {}

ProgramWorld::~ProgramWorld()
{
    m_typists.clear();
    machine.stop();
}

void ProgramWorld::keys_when_shown(std::string_view part, std::string codes)
{
    m_typists.emplace_back([this, wanted = std::string(part), codes = std::move(codes)] {
        capture.wait_for(wanted);
        keys(codes);
    });
}

void ProgramWorld::keys(std::string_view codes)
{
    std::vector<std::uint8_t> bytes(codes.begin(), codes.end());
    console.push_keys(bytes);
}

void ProgramWorld::keys(std::initializer_list<int> codes)
{
    std::vector<std::uint8_t> bytes;
    for (int c : codes) bytes.push_back(static_cast<std::uint8_t>(c));
    console.push_keys(bytes);
}

std::string ProgramWorld::screen()
{
    console.flush();
    return capture.text();
}

std::string crlf(std::string_view pc_text)
{
    std::string out;
    for (char c : pc_text) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

} // namespace testing_support

namespace testing_support {

pc::Nanoseconds FrameAnswerer::next_arrival() const
{
    std::scoped_lock lock(m_mutex);
    return m_answer.empty() ? pc::kNever : m_answer.front().second;
}

std::uint8_t FrameAnswerer::take()
{
    std::scoped_lock lock(m_mutex);
    std::uint8_t byte = m_answer.front().first;
    m_answer.pop_front();
    return byte;
}

bool FrameAnswerer::send(std::uint8_t byte, pc::Nanoseconds now)
{
    std::scoped_lock lock(m_mutex);
    m_current.push_back(byte);
    if (m_current.size() == m_frame_size) {
        Answer answer = m_rule(static_cast<int>(m_frames.size()) + 1, m_current);
        for (std::uint8_t b : answer.bytes) m_answer.emplace_back(b, now + answer.after);
        m_frames.push_back(std::move(m_current));
        m_current.clear();
    }
    return true;
}

std::vector<std::vector<std::uint8_t>> FrameAnswerer::frames() const
{
    std::scoped_lock lock(m_mutex);
    return m_frames;
}

} // namespace testing_support

#include "console/platform.h"
#include "serial/com.h"

namespace testing_support {

ScriptedPc::ScriptedPc()
{
    auto scripted = std::make_unique<ScriptedLine>();
    line = scripted.get();
    world = std::make_unique<ProgramWorld>(std::move(scripted));
}

namespace {
void open_port(std::uint16_t divisor)
{
    scopetest::com_open();
    if (divisor != scopetest::baud) {
        scopetest::baud = divisor;
        scopetest::set_divisor();
    }
}
} // namespace

PortWorld::PortWorld(std::unique_ptr<pc::line::Line> line, std::uint16_t divisor) : world(std::move(line))
{
    open_port(divisor);
}

PortWorld::~PortWorld()
{
    scopetest::com_close();
}

OpenPort::OpenPort(std::uint16_t divisor)
{
    open_port(divisor);
}

OpenPort::~OpenPort()
{
    scopetest::com_close();
}

void ScriptedPc::arrive(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t target = world->machine.interrupts_delivered() + bytes.size();
    line->queue(bytes);
    while (world->machine.interrupts_delivered() < target) scopetest::kbhit();
}

} // namespace testing_support
