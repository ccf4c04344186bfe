#pragma once
// Why a loopback failed, told once its screen is shown: a line that says
// the loopback failed, and for each test that failed a line of its own
// (within 80 columns, broken at spaces) of what came back (nothing, fewer
// bytes than were sent, the first byte that differs) and what the line
// knows of the cause (the line was gone during the test; nobody at the far
// end of a pseudo-terminal; a server that never took up RFC 2217; where
// the device counts no framing errors that would say it, an answer whose
// bytes mostly differ: a far end at another speed, or a line inverted). Tests
// that failed alike are named together. The screen itself says FAIL and
// no more.
//
// It hears each test as it ends and the line's notices as they come (with
// the time, to tell whether the line was gone during a test), and asks the
// line about its far end after a failed test.
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/line/line.h"
#include "pc/serial_link.h"
#include "pc/uart8250.h"
#include "selftest/report_hook.h"

namespace app {

// What a failed test took back, in words: "nothing came back", "only 300 of
// 514 bytes came back", "first difference at byte 300: sent D2, came back 88".
std::string what_came_back(const scopetest::FrameRecord& record);

// What an answer whose bytes mostly differ from those sent, lined up
// (app/results/answer_alignment.h: a byte lost is a slip), says of the
// line at `speed_bps` (0: unknown): a far end at another speed (named
// where the count that came back is short by the ratio of the two), or a
// line inverted where the whole frame came back. Empty for any other
// answer, and for one too short to tell.
std::string garbled_answer(const scopetest::FrameRecord& record, unsigned speed_bps);

class FailureReasons {
public:
    using Tell = std::function<void(const std::string& reason)>;
    // `numbered`: the line names the loopback (a burn-in runs many).
    FailureReasons(const pc::Clock& clock, bool numbered, Tell tell)
        : m_clock(clock), m_numbered(numbered), m_tell(std::move(tell))
    {}

    void test_done(const scopetest::FrameRecord& record);
    // The loopback's screen is shown: why its tests failed, told.
    void loopback_shown();

    // The link whose line is asked about its far end, and the UART whose
    // speed it runs at, while it runs; nullptr after.
    void watch(const pc::SerialLink* link, const pc::Uart8250* uart)
    {
        m_link = link;
        m_uart = uart;
    }
    // Each notice of the line, as it comes.
    void note(const pc::line::LineNotice& notice);

    // The cause the line knows of the last failed test's answer; empty for none.
    const std::string& last_cause() const { return m_last_cause; }

private:
    // Why the line may have given no answer, not the whole one, or a wrong one.
    std::string cause(const scopetest::FrameRecord& record) const;

    const pc::Clock& m_clock;
    bool m_numbered;
    Tell m_tell;
    const pc::SerialLink* m_link = nullptr;
    const pc::Uart8250* m_uart = nullptr;
    bool m_gone = false;
    bool m_device_counts = false; // the device told of errors it counted: it says more than a guess
    std::string m_last_cause;
    pc::Nanoseconds m_back_at = std::numeric_limits<pc::Nanoseconds>::min(); // the line's last return
    int m_loopback = 1;
    std::vector<std::pair<std::string, std::vector<int>>> m_failed; // a reason and its tests, this loopback
};

} // namespace app
