#pragma once
// A burn-in of one line: the loopback again and again, for a number of
// loopbacks or a time (or both, whichever comes first), with running counts
// of what went out and what came back. Nothing is kept per frame: each
// frame test's record is added to the counts as it comes, and only the
// first failed frame is kept whole (for the report's failure), so a run of
// hours takes the memory of a run of seconds.
//
// Each answer is lined up with its frame first (app/results/aligned_frames.h),
// so that a byte lost or added on the way is a slip and not a shift of
// every byte after it. Bits are compared over the bytes that line up with
// a byte sent (8 per byte); a differing bit is one of sent XOR taken back.
// A byte sent that no byte taken back lines up with is missing; one taken
// back that lines up with no byte sent (added on the way, late from the
// frame before) is extra, and so is one that came outside any answer
// (beyond a frame's 514, after its silence limit, or unasked), counted
// when the next frame's flush drops it. Frames whose wait for the answer
// the silence limit ended are counted apart. Bytes still on their way when
// the run ends are not seen.
//
// The burn-in keeps its own time while a test waits, however slowly a far
// end answers (a byte every 100 ms holds a test for 51 s under the silence
// limit): at --for's limit the test under way ends, counted as far as it
// came and as cut short, neither passed nor failed; a checkpoint due comes
// during a test once the line has been quiet for kQuietForCheckpoint; and
// the counts, of a checkpoint or of a run a signal ended, hold the test
// under way as far as it came. A test cut short is lined up as far as its
// answer came: the bytes of its frame not come back yet are not missing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/results/aligned_frames.h"
#include "app/settings/options.h"
#include "pc/clock.h"
#include "pc/ending.h"
#include "selftest/report_hook.h"

namespace app {

// The first failed frame: in which loopback (from 1), what its test saw, when.
struct FailedFrame {
    std::uint64_t loopback = 0;
    scopetest::FrameRecord record;
    app::AnswerAlignment alignment;
    std::chrono::system_clock::time_point at;
};

// Failed frames over the run's time, in at most kBuckets buckets of equal
// width: when the run outgrows them, each two are made one of twice the
// width, so a night takes the memory of a minute.
struct FailureTimeline {
    static constexpr std::size_t kBuckets = 60;
    pc::Nanoseconds bucket = pc::kSecond; // each bucket's width
    std::vector<std::uint64_t> failed;    // per bucket, from the start; the last is the one under way

    void add(pc::Nanoseconds at);
};

struct BurnInCounts {
    std::uint64_t loopbacks = 0; // whose three frames were all judged
    std::uint64_t frames_passed = 0;
    std::uint64_t frames_failed = 0;
    // Whose wait for the answer the silence limit ended (each failed), or
    // the run's end: its --for, a signal (neither passed nor failed).
    std::uint64_t frames_cut_short = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0; // taken back into the frames' answers
    std::uint64_t bytes_compared = 0; // of those, lined up with a byte sent
    std::uint64_t bytes_differing = 0;
    std::uint64_t bits_differing = 0;
    std::uint64_t bytes_missing = 0;
    std::uint64_t bytes_extra = 0;
    std::optional<FailedFrame> first_failed;
    std::optional<std::chrono::system_clock::time_point> last_failure;
    FailureTimeline failures_over_time;

    std::uint64_t bits_compared() const { return 8 * bytes_compared; }
    // Differing bits over bits compared; none before a bit was compared.
    std::optional<double> bit_error_rate() const;
};

// Why no loopback followed the last.
enum class BurnInEnd {
    repeat,   // --repeat's count was run
    duration, // --for's time was up
    failure,  // a frame failed, with --stop-on-fail
    signal,   // cut short: a signal, the only other ending of a run without keys
};
const char* burn_in_end_name(BurnInEnd end);

// How often a burn-in's report is renamed into place while it runs, so
// that a crash or an OOM kill loses no more than that of its counts.
inline constexpr pc::Nanoseconds kCheckpointEvery = 20 * pc::kSecond;
// A checkpoint is written between two frames, while the line carries
// nothing of the tests; where a test outlasts it, once the line has carried
// nothing for this long: longer than two characters at 1200 bps, so never
// while a frame flows, and longer than a far end takes to begin a frame's
// answer; shorter than a far end that drips its answer waits between bytes.
inline constexpr pc::Nanoseconds kQuietForCheckpoint = 50 * pc::kMillisecond;

class BurnIn final : public scopetest::LoopbackObserver {
public:
    // Its time runs from here, on `clock`. With --stop-on-fail a failed
    // frame posts exit status 1 to `ending` and ends the run at once.
    BurnIn(const Options& options, const pc::Clock& clock, pc::Ending& ending);

    // At --for's limit ends the test and the run (RunEnded, with no ending
    // posted: the run came to its end); writes a checkpoint that is due.
    void test_under_way(const scopetest::TestUnderWay& test) override;
    void test_done(const scopetest::FrameRecord& record) override;
    bool another_loopback() override;
    // Called once kCheckpointEvery has passed since the burn-in began or
    // since it was last called: at the end of a frame test, or during one
    // once the line has been quiet for kQuietForCheckpoint.
    void on_checkpoint(std::function<void()> checkpoint) { m_checkpoint = std::move(checkpoint); }
    // The run ended during a test (a signal, the line's trouble): the test
    // is counted as far as it came, and as cut short. Nothing without one.
    void end_test_under_way();

    // The frames judged.
    const BurnInCounts& counts() const { return m_counts; }
    // Those, and the test under way as far as it came: what a checkpoint tells.
    BurnInCounts counts_so_far() const;
    BurnInEnd end() const { return m_end.value_or(BurnInEnd::signal); }
    pc::Nanoseconds elapsed() const { return m_clock.now() - m_started; }
    bool failed() const { return m_counts.frames_failed > 0; }

private:
    void checkpoint_if_due();

    std::uint64_t m_repeat;
    pc::Nanoseconds m_for;
    bool m_stop_on_fail;
    const pc::Clock& m_clock;
    pc::Ending& m_ending;
    pc::Nanoseconds m_started;
    pc::Nanoseconds m_checkpointed; // when the last checkpoint was, or the start
    std::function<void()> m_checkpoint;
    AlignedFrames m_aligned;
    BurnInCounts m_counts;                             // of the frames judged
    std::optional<scopetest::FrameRecord> m_under_way; // the test under way, as far as it came
    pc::Nanoseconds m_line_busy = 0;                   // when its last byte went out or came back
    std::optional<BurnInEnd> m_end;
};

} // namespace app
