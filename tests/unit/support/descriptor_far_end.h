#pragma once
// A far end behind a descriptor, as a pseudo-terminal, a socket or a serial
// device is (its kind of arrival is the test's choice): what it writes waits
// in its "kernel" until the link reads it, and the descriptor (a real
// eventfd) is readable while anything waits there. Writes can be scheduled
// for a time: the line's own work puts them in the kernel when it comes.
// Every read is recorded, with its time.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pc/fd.h"
#include "pc/line/line.h"

namespace testing_support {

class DescriptorFarEnd final : public pc::line::Line {
public:
    explicit DescriptorFarEnd(pc::line::Arrival kind = pc::line::Arrival::AtOnce) : m_kind(kind) {}

    // Bytes the far end writes now; `protocol` bytes of the line's own
    // protocol (which give no data) are written before each data byte.
    void write(std::span<const std::uint8_t> bytes, std::size_t protocol = 0)
    {
        for (std::uint8_t b : bytes) {
            for (std::size_t i = 0; i < protocol; ++i) m_kernel.push_back({0, true});
            m_kernel.push_back({b, false});
        }
        if (!m_kernel.empty()) m_readable.signal();
    }
    void write_protocol(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) m_kernel.push_back({0, true});
        if (count) m_readable.signal();
    }
    // Bytes it writes, in one write, at `at`.
    void write_at(pc::Nanoseconds at, std::vector<std::uint8_t> bytes)
    {
        m_scheduled.push_back({at, std::move(bytes)});
    }
    std::size_t in_kernel() const { return m_kernel.size(); }
    bool all_read() const { return m_kernel.empty() && m_scheduled.empty(); }

    pc::line::Arrival arrival() const override { return m_kind; }
    std::string absent_far_end() const override { return {}; }
    std::optional<pc::LineFormat> far_end_format() const override { return far_end; }
    std::size_t send(std::span<const pc::TimedByte> bytes) override
    {
        std::size_t taken = std::min(bytes.size(), room);
        room -= taken;
        sent.insert(sent.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        if (after_send) after_send();
        return taken;
    }
    pc::line::Reading receive(pc::Nanoseconds now, std::size_t most, std::vector<pc::TimedByte>& into) override
    {
        ++read_calls;
        if (before_read) before_read();
        pc::line::Reading reading;
        std::size_t asked = most;
        while (most > 0 && !m_kernel.empty()) {
            if (m_kernel.front().protocol) {
                ++reading.protocol;
                ++protocol_read;
            } else {
                into.push_back({m_kernel.front().byte, now});
                reads.push_back({m_kernel.front().byte, now});
            }
            m_kernel.pop_front();
            --most;
        }
        reading.drained = most > 0 || asked == 0;
        if (reading.drained) drained_at.push_back(now);
        if (m_kernel.empty()) m_readable.drain();
        return reading;
    }
    pc::line::LineWaits waits() const override
    {
        return {.descriptor = m_readable.fd(),
                .reads = reads_input,
                .due = m_scheduled.empty() || !writes_wake ? pc::kNever : m_scheduled.front().first};
    }
    void run(pc::Nanoseconds now) override
    {
        while (!m_scheduled.empty() && m_scheduled.front().first <= now) {
            write(m_scheduled.front().second);
            m_scheduled.pop_front();
        }
    }
    void apply(const pc::line::LineSettings&) override {}
    std::vector<pc::line::LineNotice> take_notices() override { return std::move(notices); }
    std::optional<pc::line::LineErrors> count_errors() override { return errors; }
    bool gone() const override { return false; }

    std::vector<pc::line::LineNotice> notices;
    std::optional<pc::line::LineErrors> errors; // as its device counted them; nullopt: it keeps none
    std::optional<pc::LineFormat> far_end;      // what its far end set, where the line tells
    bool reads_input = true;
    std::size_t room = 1 << 20;
    std::vector<pc::TimedByte> sent;
    std::vector<pc::TimedByte> reads;        // each data byte read, with the time of its read
    std::vector<pc::Nanoseconds> drained_at; // each read that found it empty
    int read_calls = 0;
    // Called at each read: a test's read that takes time (a slow system call).
    std::function<void()> after_send; // called once the link has handed bytes over
    std::function<void()> before_read;
    // Whether a scheduled write wakes the machine (as the line's own work);
    // false: it lands in the kernel at the next pass after its time, as a
    // stream's next burst does on a descriptor nobody watches.
    bool writes_wake = true;
    std::size_t protocol_read = 0; // bytes of the line's own protocol read so far

private:
    struct Waiting {
        std::uint8_t byte;
        bool protocol;
    };
    pc::line::Arrival m_kind;
    pc::Wakeup m_readable;
    std::deque<Waiting> m_kernel;
    std::deque<std::pair<pc::Nanoseconds, std::vector<std::uint8_t>>> m_scheduled;
};

} // namespace testing_support
