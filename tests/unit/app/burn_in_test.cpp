// A burn-in's counts, from the frame tests' records, and its limits, on the
// stand-in PC with the program's own loopback run.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/results/burn_in.h"
#include "console/program.h"
#include "selftest/report_hook.h"
#include "serial/com.h"
#include "support/program_fixture.h"
#include "support/shaped_wire.h"

namespace {

app::Options burn_in_options(std::uint64_t repeat, std::int64_t for_seconds = 0, bool stop_on_fail = false)
{
    app::Options options;
    options.run_loopback = true;
    options.repeat = repeat;
    options.for_seconds = for_seconds;
    options.stop_on_fail = stop_on_fail;
    return options;
}

// A record of a ramp's frame whose answer took `received` bytes of it back,
// `differing_taken` of them with `differing_bits` bits flipped between them.
scopetest::FrameRecord record(int test, int result, std::uint16_t received, std::uint16_t differing_taken,
                              std::uint16_t differing_bits, std::uint16_t stale = 0)
{
    scopetest::FrameRecord r;
    r.test = test;
    r.result = result;
    r.sent = 514;
    r.received = received;
    for (std::size_t k = 0; k < r.frame.size(); ++k) r.frame[k] = static_cast<std::uint8_t>(k);
    r.answer = r.frame;
    for (std::uint16_t k = 0; k < differing_taken; ++k) {
        const int bits = k == 0 ? differing_bits - (differing_taken - 1) : 1;
        r.answer[10 + 20 * k] ^= static_cast<std::uint8_t>((1u << bits) - 1);
    }
    r.silence_ended = received < 514;
    r.stale = stale;
    return r;
}

TEST(BurnInCounts, AddUpEveryFrameAndKeepTheFirstFailure)
{
    pc::ManualClock clock;
    pc::Ending ending;
    app::BurnIn burn_in(burn_in_options(10), clock, ending);
    EXPECT_FALSE(burn_in.counts().bit_error_rate()) << "no bit compared yet";
    const scopetest::FrameRecord records[] = {
        record(1, 0, 514, 0, 0), record(2, 0, 514, 0, 0),    record(3, 0, 514, 0, 0),    // loopback 1 passes
        record(1, 0, 514, 0, 0), record(2, 1, 514, 2, 3, 7), record(3, 1, 300, 0, 0, 1), // 2: a flip, then short
        record(1, 1, 0, 0, 0),                                                           // 3: cut after frame 1
    };
    for (const auto& r : records) burn_in.test_done(r);

    const app::BurnInCounts& c = burn_in.counts();
    EXPECT_EQ(c.loopbacks, 2u) << "the third has only its first frame judged";
    EXPECT_EQ(c.frames_passed, 4u);
    EXPECT_EQ(c.frames_failed, 3u);
    EXPECT_EQ(c.bytes_sent, 7u * 514);
    EXPECT_EQ(c.bytes_received, 5u * 514 + 300);
    EXPECT_EQ(c.bytes_missing, 214u + 514);
    EXPECT_EQ(c.bytes_differing, 2u);
    EXPECT_EQ(c.bits_differing, 3u);
    EXPECT_EQ(c.bytes_extra, 8u);
    EXPECT_EQ(c.bits_compared(), 8 * c.bytes_received);
    ASSERT_TRUE(c.bit_error_rate());
    EXPECT_DOUBLE_EQ(*c.bit_error_rate(), 3.0 / (8.0 * (5 * 514 + 300)));
    ASSERT_TRUE(c.first_failed);
    EXPECT_EQ(c.first_failed->loopback, 2u);
    EXPECT_EQ(c.first_failed->record.test, 2);
    EXPECT_EQ(c.first_failed->alignment.differing_bits, 3);
    EXPECT_EQ(c.frames_cut_short, 2u) << "the short answer and the silent one";
    ASSERT_TRUE(c.last_failure);
    EXPECT_LE(c.first_failed->at, *c.last_failure);
    EXPECT_TRUE(burn_in.failed());
}

TEST(BurnInCounts, FailuresOverTimeKeepToSixtyBuckets)
{
    pc::ManualClock clock;
    pc::Ending ending;
    app::BurnIn burn_in(burn_in_options(0, 3600), clock, ending);
    auto fail_at = [&](pc::Nanoseconds at) {
        clock.wait(pc::kSecond + at, {}); // the burn-in began at the clock's start, 1 s
        burn_in.test_done(record(1, 1, 514, 1, 1));
    };
    fail_at(500 * pc::kMillisecond), fail_at(700 * pc::kMillisecond), fail_at(59 * pc::kSecond);
    const app::FailureTimeline& t = burn_in.counts().failures_over_time;
    EXPECT_EQ(t.bucket, pc::kSecond);
    ASSERT_EQ(t.failed.size(), 60u);
    EXPECT_EQ(t.failed[0], 2u);
    EXPECT_EQ(t.failed[59], 1u);
    fail_at(130 * pc::kSecond); // past 60 s, then past 120 s: each two buckets made one, twice
    EXPECT_EQ(t.bucket, 4 * pc::kSecond);
    ASSERT_EQ(t.failed.size(), 33u);
    EXPECT_EQ(t.failed[0], 2u);
    EXPECT_EQ(t.failed[14], 1u) << "59 s in the bucket of 56 to 60 s";
    EXPECT_EQ(t.failed[32], 1u);
    std::uint64_t all = 0;
    for (auto n : t.failed) all += n;
    EXPECT_EQ(all, burn_in.counts().frames_failed);
}

// A wire whose far end changes byte `change_at` (counted over the whole
// run) and counts every byte it was sent.
class CountingWire final : public testing_support::ShapedWire {
public:
    explicit CountingWire(std::size_t change_at = SIZE_MAX) : m_change_at(change_at) {}

private:
    pc::TimedByte shape(pc::TimedByte byte, std::size_t index) override
    {
        if (index == m_change_at) byte.byte ^= 0x01;
        return byte;
    }

    std::size_t m_change_at;
};

// The program's loopback run at 115200 bps, with the burn-in as its observer.
struct BurnInWorld {
    explicit BurnInWorld(const app::Options& options, std::size_t change_at = SIZE_MAX)
    {
        auto line = std::make_unique<CountingWire>(change_at);
        wire = line.get();
        world = std::make_unique<testing_support::ProgramWorld>(std::move(line), 1);
        burn_in = std::make_unique<app::BurnIn>(options, world->clock, world->ending);
        scopetest::set_loopback_observer(burn_in.get());
        world->keys(std::string(100, '\r')); // the closing wait of each loopback
    }
    ~BurnInWorld()
    {
        scopetest::set_loopback_observer(nullptr);
        world->machine.stop_io();
        if (world->machine.getvect(0x0C) == scopetest::com_handler) scopetest::com_close();
    }
    // How many loopback screens the run showed.
    std::size_t screens()
    {
        std::string text = world->screen();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = text.find("Test Started", at)) != std::string::npos; ++at) ++count;
        return count;
    }

    CountingWire* wire;
    std::unique_ptr<testing_support::ProgramWorld> world;
    std::unique_ptr<app::BurnIn> burn_in;
};

TEST(BurnIn, RunsItsCountOfLoopbacks)
{
    BurnInWorld run(burn_in_options(3));
    scopetest::loopback_main();
    EXPECT_EQ(run.screens(), 3u) << "each loopback shows the loopback screen";
    EXPECT_EQ(run.burn_in->counts().loopbacks, 3u);
    EXPECT_EQ(run.burn_in->counts().frames_passed, 9u);
    EXPECT_EQ(run.wire->sent(), 9u * 514);
    EXPECT_EQ(run.burn_in->end(), app::BurnInEnd::repeat);
    EXPECT_FALSE(run.burn_in->failed());
}

TEST(BurnIn, EndsWhenItsTimeIsUpTheTestUnderWayCutShort)
{
    BurnInWorld run(burn_in_options(0, 1));
    EXPECT_THROW(scopetest::loopback_main(), pc::RunEnded) << "its time came during a test";
    EXPECT_FALSE(run.world->ending.posted()) << "the run came to its own end";
    const app::BurnInCounts& c = run.burn_in->counts();
    EXPECT_GE(run.burn_in->elapsed(), pc::kSecond);
    EXPECT_LT(run.burn_in->elapsed(), pc::kSecond + 5 * pc::kMillisecond)
        << "at its time (the next step of the test), not at a loopback's end";
    EXPECT_GT(c.loopbacks, 5u) << "a loopback at 115200 bps takes about 134 ms";
    EXPECT_EQ(c.frames_cut_short, 1u) << "the test under way";
    EXPECT_EQ(c.frames_failed, 0u) << "and not failed";
    const std::uint64_t judged = c.frames_passed * 514;
    EXPECT_GT(c.bytes_sent, judged);
    EXPECT_LE(c.bytes_sent, judged + 514);
    EXPECT_EQ(c.bytes_compared, c.bytes_received);
    EXPECT_EQ(c.bytes_missing, 0u) << "what had not come back yet is not missing";
    EXPECT_EQ(run.burn_in->end(), app::BurnInEnd::duration);
}

TEST(BurnIn, WhicheverLimitComesFirst)
{
    {
        BurnInWorld run(burn_in_options(2, 3600));
        scopetest::loopback_main();
        EXPECT_EQ(run.burn_in->counts().loopbacks, 2u);
        EXPECT_EQ(run.burn_in->end(), app::BurnInEnd::repeat);
    }
    {
        BurnInWorld run(burn_in_options(1000, 1));
        EXPECT_THROW(scopetest::loopback_main(), pc::RunEnded);
        EXPECT_LT(run.burn_in->counts().loopbacks, 1000u);
        EXPECT_EQ(run.burn_in->end(), app::BurnInEnd::duration);
    }
}

TEST(BurnIn, StopOnFailEndsTheRunBeforeTheNextFrameGoesOut)
{
    // Byte 100 of frame 5 (loopback 2, test 2) comes back changed.
    BurnInWorld run(burn_in_options(10, 0, true), 4 * 514 + 100);
    EXPECT_THROW(scopetest::loopback_main(), pc::RunEnded);
    ASSERT_TRUE(run.world->ending.posted());
    EXPECT_EQ(run.world->ending.status(), 1);
    const app::BurnInCounts& c = run.burn_in->counts();
    EXPECT_EQ(c.frames_passed, 4u);
    EXPECT_EQ(c.frames_failed, 1u);
    EXPECT_EQ(c.loopbacks, 1u);
    EXPECT_EQ(c.bits_differing, 1u);
    ASSERT_TRUE(c.first_failed);
    EXPECT_EQ(c.first_failed->loopback, 2u);
    EXPECT_EQ(c.first_failed->record.test, 2);
    EXPECT_EQ(c.first_failed->record.first_difference, 100);
    EXPECT_EQ(run.burn_in->end(), app::BurnInEnd::failure);
    EXPECT_EQ(run.wire->sent(), 5u * 514) << "no byte of frame 6";
}

TEST(BurnIn, WithoutStopOnFailAFailedFrameIsCountedAndTheRunGoesOn)
{
    BurnInWorld run(burn_in_options(3), 100);
    scopetest::loopback_main();
    EXPECT_EQ(run.burn_in->counts().loopbacks, 3u);
    EXPECT_EQ(run.burn_in->counts().frames_failed, 1u);
    EXPECT_EQ(run.burn_in->counts().frames_passed, 8u);
    EXPECT_TRUE(run.burn_in->failed());
}

// Checkpoints come at frame ends, one each kCheckpointEvery: the counts of
// the frames judged by then and no byte of a frame under way.
TEST(BurnIn, ACheckpointEveryTwentySecondsBetweenTwoFrames)
{
    BurnInWorld run(burn_in_options(0, 65));
    run.world->keys(std::string(1000, '\r')); // some 500 loopbacks' closing waits
    struct Checkpoint {
        pc::Nanoseconds elapsed;
        std::uint64_t frames, bytes_sent, sent_on_the_wire;
    };
    std::vector<Checkpoint> checkpoints;
    run.burn_in->on_checkpoint([&] {
        const app::BurnInCounts& c = run.burn_in->counts();
        checkpoints.push_back(
            {run.burn_in->elapsed(), c.frames_passed + c.frames_failed, c.bytes_sent, run.wire->sent()});
    });
    EXPECT_THROW(scopetest::loopback_main(), pc::RunEnded) << "at 65 s, during a test";
    ASSERT_EQ(checkpoints.size(), 3u) << "at 20, 40 and 60 s of 65";
    pc::Nanoseconds last = 0;
    for (const Checkpoint& c : checkpoints) {
        EXPECT_GE(c.elapsed - last, app::kCheckpointEvery);
        EXPECT_LT(c.elapsed - last, app::kCheckpointEvery + 50 * pc::kMillisecond) << "at the next frame's end";
        EXPECT_EQ(c.bytes_sent, c.frames * 514);
        EXPECT_EQ(c.sent_on_the_wire, c.bytes_sent) << "between two frames";
        last = c.elapsed;
    }
}

// A far end that answers each byte 100 ms after the one before: no silence
// of the loopback's 250 ms, and a frame's answer takes 51 s.
class DrippingWire final : public testing_support::ShapedWire {
    pc::TimedByte shape(pc::TimedByte byte, std::size_t) override
    {
        byte.at = std::max(byte.at, m_last + 100 * pc::kMillisecond);
        m_last = byte.at;
        return byte;
    }
    pc::Nanoseconds m_last = -pc::kSecond;
};

struct DrippingWorld {
    explicit DrippingWorld(const app::Options& options)
        : world(std::make_unique<DrippingWire>(), 1), burn_in(options, world.clock, world.ending)
    {
        scopetest::set_loopback_observer(&burn_in);
        world.keys(std::string(10, '\r'));
    }
    ~DrippingWorld()
    {
        scopetest::set_loopback_observer(nullptr);
        world.machine.stop_io();
        if (world.machine.getvect(0x0C) == scopetest::com_handler) scopetest::com_close();
    }
    testing_support::ProgramWorld world;
    app::BurnIn burn_in;
};

TEST(BurnIn, AFarEndThatDripsHoldsTheRunNoLongerThanItsTime)
{
    DrippingWorld run(burn_in_options(0, 3));
    EXPECT_THROW(scopetest::loopback_main(), pc::RunEnded);
    EXPECT_LT(run.burn_in.elapsed(), 3 * pc::kSecond + 5 * pc::kMillisecond) << "not at the frame's end, 51 s on";
    const app::BurnInCounts& c = run.burn_in.counts();
    EXPECT_EQ(c.loopbacks + c.frames_passed + c.frames_failed, 0u);
    EXPECT_EQ(c.frames_cut_short, 1u);
    EXPECT_EQ(c.bytes_sent, 514u);
    EXPECT_GE(c.bytes_received, 29u) << "a byte every 100 ms";
    EXPECT_LE(c.bytes_received, 31u);
    EXPECT_EQ(c.bytes_compared, c.bytes_received);
    EXPECT_EQ(c.bytes_missing, 0u);
    EXPECT_EQ(run.burn_in.end(), app::BurnInEnd::duration);
}

// The checkpoints keep their 20 s while a test takes 51 s, each with the
// test under way as far as it came; written while the line is quiet.
TEST(BurnIn, CheckpointsKeepTheirTimeWhileAFarEndDrips)
{
    DrippingWorld run(burn_in_options(0, 65));
    struct Checkpoint {
        pc::Nanoseconds elapsed;
        std::uint64_t received;
    };
    std::vector<Checkpoint> checkpoints;
    run.burn_in.on_checkpoint([&] {
        checkpoints.push_back({run.burn_in.elapsed(), run.burn_in.counts_so_far().bytes_received});
    });
    EXPECT_THROW(scopetest::loopback_main(), pc::RunEnded);
    ASSERT_EQ(checkpoints.size(), 3u) << "at 20, 40 and 60 s of 65";
    pc::Nanoseconds last = 0;
    for (const Checkpoint& c : checkpoints) {
        EXPECT_GE(c.elapsed - last, app::kCheckpointEvery);
        EXPECT_LT(c.elapsed - last, app::kCheckpointEvery + 100 * pc::kMillisecond) << "between two bytes";
        const auto bytes = static_cast<std::uint64_t>(c.elapsed / (100 * pc::kMillisecond));
        EXPECT_GE(c.received + 1, bytes) << "the bytes come until then, of the test under way too";
        EXPECT_LE(c.received, bytes + 1);
        last = c.elapsed;
    }
}

// An observer that ends the run as a signal would, once a test has taken
// back `after` bytes.
class SignalAfter final : public scopetest::LoopbackObserver {
public:
    SignalAfter(app::BurnIn& burn_in, pc::Ending& ending, std::uint16_t after)
        : m_burn_in(burn_in), m_ending(ending), m_after(after)
    {}
    void test_under_way(const scopetest::TestUnderWay& test) override
    {
        m_burn_in.test_under_way(test);
        if (test.received >= m_after) m_ending.post_signal(SIGINT);
    }
    void test_done(const scopetest::FrameRecord& record) override { m_burn_in.test_done(record); }
    bool another_loopback() override { return m_burn_in.another_loopback(); }

private:
    app::BurnIn& m_burn_in;
    pc::Ending& m_ending;
    std::uint16_t m_after;
};

TEST(BurnIn, ARunEndedDuringATestCountsItAsFarAsItCame)
{
    DrippingWorld run(burn_in_options(0, 3600));
    SignalAfter signal(run.burn_in, run.world.ending, 200);
    scopetest::set_loopback_observer(&signal);
    EXPECT_THROW(scopetest::loopback_main(), pc::RunEnded);
    EXPECT_EQ(run.burn_in.counts_so_far().bytes_received, 200u) << "a checkpoint's: the test under way";
    EXPECT_EQ(run.burn_in.counts_so_far().frames_cut_short, 0u) << "not cut short while it goes on";
    run.burn_in.end_test_under_way();
    const app::BurnInCounts& c = run.burn_in.counts();
    EXPECT_EQ(std::tuple(c.bytes_sent, c.bytes_received, c.bytes_compared), std::tuple(514u, 200u, 200u));
    EXPECT_EQ(c.bytes_missing, 0u);
    EXPECT_EQ(std::tuple(c.frames_cut_short, c.frames_failed, c.frames_passed), std::tuple(1u, 0u, 0u));
    run.burn_in.end_test_under_way();
    EXPECT_EQ(run.burn_in.counts().frames_cut_short, 1u) << "once";
}

} // namespace
