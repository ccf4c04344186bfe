// The simulated far ends under the loopback test: the store-and-forward
// echo passes, and on a faulty wire the test fails exactly for the frames
// the faults damaged, over a table of seeds and rates.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/line/sim.h"
#include "pc/traffic_log.h"
#include "selftest/looptest.h"
#include "serial/com.h"
#include "support/program_fixture.h"

namespace {

// The port open at 115200 bps on the given far end.
struct FastPort : testing_support::PortWorld {
    explicit FastPort(std::unique_ptr<pc::line::Line> line) : PortWorld(std::move(line), 1) {}
};

TEST(EchoLine, StoreAndForwardFarEndPassesTheLoopback)
{
    FastPort port(std::make_unique<pc::line::EchoLine>());
    EXPECT_EQ(scopetest::looptest1(), 0);
    EXPECT_EQ(scopetest::looptest2(), 0);
    EXPECT_EQ(scopetest::looptest3(), 0);
}

struct FaultRow {
    const char* name;
    double flip;
    double drop;
    int stall_ms;
};

class FaultyWire : public ::testing::TestWithParam<FaultRow> {};

// The silence limit is 250 empty polls of about a millisecond each; a
// stall that holds bytes back for a time near it is left unjudged.
constexpr pc::Nanoseconds kSurelyBelow = 200 * pc::kMillisecond, kSurelyAbove = 320 * pc::kMillisecond;

TEST_P(FaultyWire, ReportsFailExactlyForTheDamagedFrames)
{
    const FaultRow& row = GetParam();
    int damaged = 0, reported = 0, judged = 0;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        pc::line::WireFaults faults{row.flip, row.drop, row.stall_ms * pc::kMillisecond, seed, 514};
        auto wire = std::make_unique<pc::line::WireLine>(faults);
        pc::line::WireLine* far = wire.get();
        FastPort port(std::move(wire));
        int result = scopetest::looptest1(); // one frame per world: no late bytes spill into a next test
        ASSERT_LE(far->damage().size(), 1u) << "a faultless wire keeps no record";
        pc::line::FrameDamage d = far->damage().empty() ? pc::line::FrameDamage{} : far->damage()[0];
        if (d.held_after_send > kSurelyBelow && d.held_after_send < kSurelyAbove) continue;
        bool hurt = d.flipped > 0 || d.dropped > 0 || d.held_after_send >= kSurelyAbove;
        ++judged;
        damaged += hurt;
        reported += result;
        EXPECT_EQ(result, hurt ? 1 : 0) << "seed " << seed << ": flipped " << d.flipped << ", dropped " << d.dropped
                                        << ", held " << d.held_after_send / pc::kMillisecond << " ms after the send";
    }
    std::printf("[ faults %s: %d frames judged, %d damaged, %d reported FAIL ]\n", row.name, judged, damaged, reported);
    EXPECT_EQ(damaged, reported);
    EXPECT_GE(judged, 8);
}

INSTANTIATE_TEST_SUITE_P(Sim, FaultyWire,
                         ::testing::Values(FaultRow{"flip_1e3", 0.001, 0, 0}, FaultRow{"flip_1e2", 0.01, 0, 0},
                                           FaultRow{"drop_1e3", 0, 0.001, 0},
                                           FaultRow{"flip_and_drop", 0.0005, 0.0005, 0},
                                           FaultRow{"stall_100ms", 0, 0, 100}, FaultRow{"stall_400ms", 0, 0, 400},
                                           FaultRow{"none", 0, 0, 0}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(FaultyWire, SameSeedSameFaults)
{
    pc::line::WireFaults faults{0.01, 0.01, 0, 42, 100};
    pc::line::WireLine a(faults), b(faults);
    for (int i = 0; i < 1000; ++i) {
        pc::TimedByte byte{static_cast<std::uint8_t>(i), i};
        a.send(std::span(&byte, 1));
        b.send(std::span(&byte, 1));
    }
    ASSERT_EQ(a.damage().size(), 10u);
    for (std::size_t f = 0; f < 10; ++f) {
        EXPECT_EQ(a.damage()[f].flipped, b.damage()[f].flipped);
        EXPECT_EQ(a.damage()[f].dropped, b.damage()[f].dropped);
    }
}

TEST(TrafficLog, OneLinePerBurstEachDirectionItsOwn)
{
    std::string path = ::testing::TempDir() + "traffic.log";
    {
        pc::Ending ending;
        pc::TrafficLog log(path, 0, ending);
        log.keep();
        constexpr pc::Nanoseconds c = 1'000'000;
        for (int i = 0; i < 3; ++i) {
            log.record(pc::TrafficLog::Direction::Out, static_cast<std::uint8_t>(0x61 + i), i * c, c);
            log.record(pc::TrafficLog::Direction::In, static_cast<std::uint8_t>(0x61 + i), i * c + c / 2, c);
        }
        log.idle(10 * c);
        log.record(pc::TrafficLog::Direction::Out, 0xFF, 50 * c, c); // after a gap: a burst of its own
        log.idle(60 * c);
        for (int i = 0; i < 40; ++i) log.record(pc::TrafficLog::Direction::In, 0x00, 60 * c + i * c, c);
    }
    std::ifstream in(path);
    std::string header, line;
    std::getline(in, header);
    EXPECT_EQ(header.rfind("# ", 0), 0u);
    std::vector<std::string> rows;
    while (std::getline(in, line)) rows.push_back(line.substr(line.find(' ') + 1));
    std::vector<std::string> expected = {"> 61 62 63", "< 61 62 63", "> FF",
                                         "< " +
                                             [] {
                                                 std::string s = "00";
                                                 for (int i = 1; i < 32; ++i) s += " 00";
                                                 return s;
                                             }(),
                                         "< 00 00 00 00 00 00 00 00"};
    EXPECT_EQ(rows, expected) << "bursts of up to 32 bytes";
    std::remove(path.c_str());
}

} // namespace
