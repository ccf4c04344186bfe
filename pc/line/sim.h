#pragma once
// Built-in far ends, for a bench without the instrument:
//   WireLine   a wire from the port's TX pin to its RX pin: every byte sent
//              arrives back the moment it has left the UART. It may carry
//              faults: each byte flipped (one bit) or dropped with a given
//              probability, and once per frame of N bytes a stall of the
//              far end that holds the rest of the frame back for a while,
//              in a buffer of 4 KiB that loses what it cannot hold.
//              Faults are drawn from a seed, so a run repeats exactly.
//   EchoLine   a store-and-forward far end, as an instrument answers: it
//              takes in a whole burst, and once the line has been quiet for
//              a short gap, sends it all back. A burst that reaches 4 KiB
//              is sent back then, and the next byte begins a new one.
//   SilentLine a line with nothing on it: what is sent is lost, nothing comes.
// Each knows when its bytes arrive, so it offers no descriptor.
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "pc/line/line.h"
#include "pc/line/receive_buffer.h"

namespace pc::line {

struct WireFaults {
    double flip = 0;       // probability that a byte has one bit flipped
    double drop = 0;       // probability that a byte is lost
    Nanoseconds stall = 0; // once per frame, the rest of the frame is held back this long
    std::uint32_t seed = 1;
    std::uint32_t frame = 0; // bytes per frame, as the line's address gives it
    bool operator==(const WireFaults&) const = default;
};

// What the faults did to one frame.
struct FrameDamage {
    int flipped = 0;
    int dropped = 0;
    int overflowed = 0;              // bytes lost because the far end's buffer was full
    Nanoseconds held_after_send = 0; // how long after the frame's last byte was sent the stall still held bytes
    bool operator==(const FrameDamage&) const = default;
};

// What the faults did over the whole run.
struct WireTotals {
    std::uint64_t frames = 0; // frames begun; a faultless wire has none
    std::uint64_t flipped = 0;
    std::uint64_t dropped = 0;
    std::uint64_t overflowed = 0;
    bool operator==(const WireTotals&) const = default;
};

// What every simulated far end shares: it knows its bytes' times, has no
// descriptor, no settings, nothing to tell, no errors to count, and never
// goes. Its bytes wait in a buffer of arrivals until their time comes.
class SimulatedLine : public Line {
public:
    Arrival arrival() const override { return Arrival::Timed; }
    Reading receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into) override
    {
        arrivals_by(now);
        m_arrivals.take(now, most, into);
        return {};
    }
    LineWaits waits() const override { return {.next_arrival = next_arrival()}; }
    void run(Nanoseconds) override {}
    void apply(const LineSettings&) override {}
    std::vector<LineNotice> take_notices() override { return {}; }
    std::optional<LineErrors> count_errors() override { return std::nullopt; }
    bool gone() const override { return false; }
    std::string absent_far_end() const override { return {}; }
    std::optional<LineFormat> far_end_format() const override { return std::nullopt; }

protected:
    // The far end's bytes on their way, with the times they arrive.
    ReceiveBuffer& arrivals() { return m_arrivals; }
    const ReceiveBuffer& arrivals() const { return m_arrivals; }
    // Puts what the far end has sent by `now` among the arrivals.
    virtual void arrivals_by(Nanoseconds) {}
    virtual Nanoseconds next_arrival() const { return m_arrivals.next_arrival(); }

private:
    ReceiveBuffer m_arrivals;
};

class WireLine final : public SimulatedLine {
public:
    WireLine() = default;
    explicit WireLine(const WireFaults& faults) : m_faults(faults), m_random(faults.seed) {}

    std::size_t send(std::span<const TimedByte> bytes) override;

    // The far end's buffer holds the bytes on their way back that the UART
    // has not taken yet. A stall holds the rest of a frame back, and all
    // that is sent meanwhile waits behind it, so without a cap a long stall
    // would keep every byte of a flood. As a real buffer, this one has a
    // size: a byte that finds it full is lost, and counted as overflowed.
    static constexpr std::size_t kMostHeld = 4096;
    std::size_t held() const { return arrivals().size(); }

    // The record of the faults keeps counts, not events, so that it is no
    // larger after days of faults than after one frame: totals over the
    // run, and the damage of the frames begun last (enough for a loopback
    // run's three frames, with room to spare).
    static constexpr std::size_t kRecentFrames = 16;
    const WireTotals& totals() const { return m_totals; }
    // The damage of the last kRecentFrames frames begun (all of them while
    // there are fewer), oldest first.
    std::vector<FrameDamage> recent_damage() const;

private:
    void carry(std::uint8_t byte, Nanoseconds sent);
    bool hold(std::uint8_t byte, Nanoseconds arrives);
    double chance() { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random); }

    WireFaults m_faults;
    std::mt19937 m_random;
    std::uint64_t m_sent = 0;
    std::uint32_t m_stall_at = 0;
    Nanoseconds m_held_until = 0;
    WireTotals m_totals;
    std::array<FrameDamage, kRecentFrames> m_recent{}; // frame n's damage at n % kRecentFrames
};

class EchoLine final : public SimulatedLine {
public:
    static constexpr Nanoseconds kGap = 10 * kMillisecond;
    // A burst that never pauses (noise) would be kept whole for ever: one
    // that reaches this size is sent back at once, as if the quiet had
    // come after its last byte.
    static constexpr std::size_t kMostBurst = 4096;

    std::size_t send(std::span<const TimedByte> bytes) override;

    // The bytes the far end holds: the burst it takes in, and its answer
    // that the UART has not taken yet.
    std::size_t held() const { return m_burst.size() + arrivals().size(); }

private:
    void arrivals_by(Nanoseconds now) override;
    Nanoseconds next_arrival() const override;

    std::vector<std::uint8_t> m_burst;
    Nanoseconds m_last_in = 0;
};

class SilentLine final : public SimulatedLine {
public:
    std::size_t send(std::span<const TimedByte> bytes) override { return bytes.size(); }
};

} // namespace pc::line
