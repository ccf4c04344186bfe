#pragma once
// A stand-in PC for tests: the real machine, board and console on a manual
// clock, with a captured screen, scripted keys and a far end of the test's
// choosing. The test's thread is the program's: the program's code runs as
// the test calls it, and simulated time moves only while the program waits,
// so a test of a one-second wait takes no second and every timing is exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus/rx_view.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/ending.h"
#include "pc/keyboard.h"
#include "pc/line/sim.h"
#include "pc/machine.h"

namespace testing_support {

constexpr pc::Nanoseconds kMs = pc::kMillisecond;

class CaptureScreen final : public pc::ScreenSink {
public:
    void write(std::string_view terminal_bytes) override { m_text += terminal_bytes; }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Keys that the test has pressed once something holds: the screen shows a
// text, some bytes went out, a time came.
class TestKeyboard final : public pc::Keyboard {
public:
    void press_when(std::function<bool()> condition, std::string codes);
    void press_at(pc::Nanoseconds at, std::string codes);
    void take(pc::Nanoseconds now, bool readable, pc::Console& console) override;
    pc::Nanoseconds next_due() const override;

private:
    struct Press {
        std::function<bool()> condition; // or nullptr for a time
        pc::Nanoseconds at = pc::kNever;
        std::string codes;
    };
    std::deque<Press> m_presses;
};

// A far end the test drives: it records every byte the UART sent, with the
// time it left, and delivers the bytes the test has arrive.
class ScriptedLine final : public pc::line::SimulatedLine {
public:
    std::size_t send(std::span<const pc::TimedByte> bytes) override;
    void apply(const pc::line::LineSettings& settings) override;

    // Bytes that arrive at `at`, all at once (the UART takes one per character time).
    void arrive_at(pc::Nanoseconds at, const std::vector<std::uint8_t>& bytes);
    bool all_taken() const { return arrivals().empty(); }
    std::vector<std::uint8_t> sent() const;
    std::vector<pc::Nanoseconds> sent_times() const;
    const pc::LineFormat& format() const { return m_format; }
    int formats_set() const { return m_formats_set; }

private:
    std::vector<pc::TimedByte> m_sent;
    pc::LineFormat m_format;
    int m_formats_set = 0;
};

class ProgramWorld {
public:
    // `preset`: the divisor asked for before the start (--baud), 0 for none;
    // `view`: how the RX terminal shows what it takes (--rx-view).
    explicit ProgramWorld(std::unique_ptr<pc::line::Line> line, std::uint16_t preset = 0,
                          bus::RxView view = bus::RxView::Characters);
    ProgramWorld(); // a wire loopback

    void keys(std::string_view codes);
    void keys(std::initializer_list<int> codes);
    // Presses the keys once the screen shows `part`: for screens that run until a key comes.
    void keys_when_shown(std::string part, std::string codes);
    // What the screen shows so far (the console flushed first).
    std::string screen();
    pc::Nanoseconds now() const { return clock.now(); }
    // Lets the machine run until `ready` holds, at most `limit` of simulated time.
    bool run_until(const std::function<bool()>& ready, pc::Nanoseconds limit = 600 * pc::kSecond);
    void run_for(pc::Nanoseconds duration);

    pc::ManualClock clock;
    pc::Ending ending;
    CaptureScreen capture;
    pc::Console console{capture};
    TestKeyboard keyboard;
    std::unique_ptr<pc::RxDisplay> display;
    pc::Machine machine;
};

// Register state, for a test to look at.
template <class F> void inspect(pc::Machine& machine, F f)
{
    f(machine.board().uart(), machine.board().pic());
}

// The terminal bytes for PC text of plain ASCII: "\n" becomes CR LF.
std::string crlf(std::string_view pc_text);

// A screen as the program prints it, from the one data file of golden
// screens that the unit and the end-to-end tests share (tests/data/screens.json).
std::string golden_screen(const std::string& name);

// A far end that takes in whole frames and answers each one as the test
// says: bytes (which the UART then receives at line rate) after a gap.
class FrameAnswerer final : public pc::line::SimulatedLine {
public:
    struct Answer {
        std::vector<std::uint8_t> bytes;
        pc::Nanoseconds after = 0;
    };
    using Rule = std::function<Answer(int frame_number, const std::vector<std::uint8_t>& frame)>;

    explicit FrameAnswerer(Rule rule, std::size_t frame_size = 514) : m_rule(std::move(rule)), m_frame_size(frame_size)
    {}

    std::size_t send(std::span<const pc::TimedByte> bytes) override;

    const std::vector<std::vector<std::uint8_t>>& frames() const { return m_frames; }

private:
    Rule m_rule;
    std::size_t m_frame_size;
    std::vector<std::uint8_t> m_current;
    std::vector<std::vector<std::uint8_t>> m_frames;
};

// The stand-in PC with the far end given and COM1 open at `divisor`, as
// the program opens it with that speed asked for; closed again at the end.
struct PortWorld {
    explicit PortWorld(std::unique_ptr<pc::line::Line> line, std::uint16_t divisor = 12,
                       bus::RxView view = bus::RxView::Characters);
    ~PortWorld();
    ProgramWorld world;
};

// The stand-in PC with a scripted far end, COM1 not yet open.
class ScriptedPc : public ::testing::Test {
protected:
    // `preset`: the divisor asked for before the start, 0 for none.
    explicit ScriptedPc(std::uint16_t preset = 0);

    // Bytes from the far end, arriving now; returns once each has been through its interrupt.
    void arrive(const std::vector<std::uint8_t>& bytes);
    // Lets the machine run until `count` bytes went out.
    bool wait_sent(std::size_t count);

    ScriptedLine* line;
    std::unique_ptr<ProgramWorld> world;
};

// The same with COM1 open at `divisor`, for the screens that run on an open
// port; closed again at the end.
class OpenPort : public ScriptedPc {
protected:
    explicit OpenPort(std::uint16_t divisor = 12);
    ~OpenPort() override;
};

} // namespace testing_support
