#pragma once
// A stand-in PC for tests: the real machine and console, with a captured
// screen, queued keys and a far end of the test's choosing. The test thread
// is the program's foreground.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pc/console.h"
#include "pc/fd.h"
#include "pc/line/line.h"
#include "pc/machine.h"

namespace testing_support {

class CaptureScreen final : public pc::ScreenSink {
public:
    void write(std::string_view terminal_bytes) override;
    std::string text() const;
    // Waits until the screen shows `part`, up to a generous hang guard.
    bool wait_for(std::string_view part) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_text;
};

// A far end the test drives: it records every byte the UART sent, with the
// time it left, and delivers the bytes the test queues.
class ScriptedLine final : public pc::line::Line {
public:
    int poll_fd() const override { return m_wakeup.fd(); }
    void on_readable(pc::Nanoseconds now) override;
    pc::Nanoseconds next_arrival() const override;
    std::uint8_t take() override;
    bool send(std::uint8_t byte, pc::Nanoseconds now) override;
    void set_format(const pc::LineFormat& format) override;

    // Test side, any thread.
    void queue(std::vector<std::uint8_t> bytes);
    std::vector<std::uint8_t> sent() const;
    std::vector<pc::Nanoseconds> sent_times() const;
    pc::LineFormat format() const;
    // Waits until `count` bytes have been sent, up to a generous hang guard.
    bool wait_sent(std::size_t count) const;
    // Waits until all queued bytes were taken by the UART.
    bool wait_taken() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    pc::Wakeup m_wakeup;
    std::deque<std::uint8_t> m_incoming;
    pc::Nanoseconds m_incoming_since = pc::kNever;
    std::vector<std::uint8_t> m_sent;
    std::vector<pc::Nanoseconds> m_sent_times;
    pc::LineFormat m_format;
};

class ProgramWorld {
public:
    explicit ProgramWorld(std::unique_ptr<pc::line::Line> line);
    ProgramWorld(); // a wire loopback
    ~ProgramWorld();

    void keys(std::string_view codes);
    // Presses the keys from another thread once the screen shows `part`:
    // for screens that run until a key comes.
    void keys_when_shown(std::string_view part, std::string codes);
    void keys(std::initializer_list<int> codes);
    // What the screen shows so far (the console flushed first).
    std::string screen();

    CaptureScreen capture;
    pc::Console console{capture};
    pc::Machine machine;

private:
    std::vector<std::jthread> m_typists;
};

// The terminal bytes for PC text of plain ASCII: "\n" becomes CR LF.
std::string crlf(std::string_view pc_text);

} // namespace testing_support

namespace testing_support {

// A far end that takes in whole frames and answers each one as the test
// says: bytes (which the UART then receives at line rate) after a gap.
class FrameAnswerer final : public pc::line::Line {
public:
    struct Answer {
        std::vector<std::uint8_t> bytes;
        pc::Nanoseconds after = 0;
    };
    using Rule = std::function<Answer(int frame_number, const std::vector<std::uint8_t>& frame)>;

    explicit FrameAnswerer(Rule rule, std::size_t frame_size = 514)
        : m_rule(std::move(rule)), m_frame_size(frame_size) {}

    pc::Nanoseconds next_arrival() const override;
    std::uint8_t take() override;
    bool send(std::uint8_t byte, pc::Nanoseconds now) override;

    std::vector<std::vector<std::uint8_t>> frames() const;

private:
    mutable std::mutex m_mutex;
    Rule m_rule;
    std::size_t m_frame_size;
    std::vector<std::uint8_t> m_current;
    std::vector<std::vector<std::uint8_t>> m_frames;
    std::deque<std::pair<std::uint8_t, pc::Nanoseconds>> m_answer;
};

} // namespace testing_support

namespace testing_support {

// The stand-in PC with the far end given and COM1 open at `divisor`; the
// port is closed again at the end.
struct PortWorld {
    explicit PortWorld(std::unique_ptr<pc::line::Line> line, std::uint16_t divisor = 12);
    ~PortWorld();
    ProgramWorld world;
};

// The stand-in PC with a scripted far end, COM1 not yet open.
class ScriptedPc : public ::testing::Test {
protected:
    ScriptedPc();

    // Bytes from the far end; returns once each has been through its interrupt.
    void arrive(const std::vector<std::uint8_t>& bytes);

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
