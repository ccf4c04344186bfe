#include "support/program_fixture.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "console/program.h"
#include "pc/line/sim.h"
#include "serial/baud_rate.h"
#include "serial/com.h"

namespace testing_support {

void TestKeyboard::press_when(std::function<bool()> condition, std::string codes)
{
    m_presses.push_back({std::move(condition), pc::kNever, std::move(codes)});
}

void TestKeyboard::press_at(pc::Nanoseconds at, std::string codes)
{
    m_presses.push_back({nullptr, at, std::move(codes)});
}

void TestKeyboard::take(pc::Nanoseconds now, bool, pc::Console& console)
{
    console.flush(); // a condition may look at the screen
    while (!m_presses.empty()) {
        Press& p = m_presses.front();
        bool due = p.condition ? p.condition() : now >= p.at;
        if (!due) return;
        console.push_keys(std::span(reinterpret_cast<const std::uint8_t*>(p.codes.data()), p.codes.size()));
        m_presses.pop_front();
    }
}

pc::Nanoseconds TestKeyboard::next_due() const
{
    if (m_presses.empty() || m_presses.front().condition) return pc::kNever;
    return m_presses.front().at;
}

std::size_t ScriptedLine::send(std::span<const pc::TimedByte> bytes)
{
    m_sent.insert(m_sent.end(), bytes.begin(), bytes.end());
    return bytes.size();
}

void ScriptedLine::apply(const pc::line::LineSettings& settings)
{
    m_format = settings.format;
    ++m_formats_set;
}

void ScriptedLine::arrive_at(pc::Nanoseconds at, const std::vector<std::uint8_t>& bytes)
{
    arrivals().append(bytes, at);
}

std::vector<std::uint8_t> ScriptedLine::sent() const
{
    std::vector<std::uint8_t> out;
    for (const pc::TimedByte& b : m_sent) out.push_back(b.byte);
    return out;
}

std::vector<pc::Nanoseconds> ScriptedLine::sent_times() const
{
    std::vector<pc::Nanoseconds> out;
    for (const pc::TimedByte& b : m_sent) out.push_back(b.at);
    return out;
}

ProgramWorld::ProgramWorld(std::unique_ptr<pc::line::Line> line, std::uint16_t preset, bus::RxView view)
    : display(bus::rx_display(view)),
      machine({clock, ending, console, keyboard, std::move(line), nullptr, preset, {}, display.get()})
{}

ProgramWorld::ProgramWorld() : ProgramWorld(std::make_unique<pc::line::WireLine>()) {}

void ProgramWorld::keys(std::string_view codes)
{
    console.push_keys(std::span(reinterpret_cast<const std::uint8_t*>(codes.data()), codes.size()));
}

void ProgramWorld::keys(std::initializer_list<int> codes)
{
    std::vector<std::uint8_t> bytes;
    for (int c : codes) bytes.push_back(static_cast<std::uint8_t>(c));
    console.push_keys(bytes);
}

void ProgramWorld::keys_when_shown(std::string part, std::string codes)
{
    keyboard.press_when([this, part = std::move(part)] { return capture.text().find(part) != std::string::npos; },
                        std::move(codes));
}

std::string ProgramWorld::screen()
{
    console.flush();
    return capture.text();
}

bool ProgramWorld::run_until(const std::function<bool()>& ready, pc::Nanoseconds limit)
{
    bool held = false;
    machine.wait_until([&] { return held = ready(); }, clock.now() + limit, true);
    return held;
}

void ProgramWorld::run_for(pc::Nanoseconds duration)
{
    machine.wait_until([] { return false; }, clock.now() + duration, true);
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

std::string golden_screen(const std::string& name)
{
    static const nlohmann::json screens = [] {
        std::ifstream file(SCOPETEST_TEST_DATA "/screens.json");
        return nlohmann::json::parse(file);
    }();
    return screens.at(name).get<std::string>();
}

std::size_t FrameAnswerer::send(std::span<const pc::TimedByte> bytes)
{
    for (const pc::TimedByte& b : bytes) {
        m_current.push_back(b.byte);
        if (m_current.size() < m_frame_size) continue;
        Answer answer = m_rule(static_cast<int>(m_frames.size()) + 1, m_current);
        arrivals().append(answer.bytes, b.at + answer.after);
        m_frames.push_back(std::move(m_current));
        m_current.clear();
    }
    return bytes.size();
}

PortWorld::PortWorld(std::unique_ptr<pc::line::Line> line, std::uint16_t divisor, bus::RxView view)
    : world(std::move(line), divisor == 12 ? 0 : divisor, view)
{
    scopetest::com_open();
    scopetest::preset_baud();
}

PortWorld::~PortWorld()
{
    scopetest::com_close();
}

ScriptedPc::ScriptedPc(std::uint16_t preset)
{
    auto scripted = std::make_unique<ScriptedLine>();
    line = scripted.get();
    world = std::make_unique<ProgramWorld>(std::move(scripted), preset);
}

void ScriptedPc::arrive(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t target = world->machine.board().interrupts_run() + bytes.size();
    line->arrive_at(world->now(), bytes);
    world->run_until([&] { return world->machine.board().interrupts_run() >= target; });
}

bool ScriptedPc::wait_sent(std::size_t count)
{
    return world->run_until([&] { return line->sent().size() >= count; });
}

OpenPort::OpenPort(std::uint16_t divisor) : ScriptedPc(divisor == 12 ? 0 : divisor)
{
    scopetest::com_open();
    scopetest::preset_baud();
}

OpenPort::~OpenPort()
{
    scopetest::com_close();
}

} // namespace testing_support
