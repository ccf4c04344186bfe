#pragma once
// What makes a loopback run's results untrustworthy while it runs: a
// setting the device refused or altered, the line lost, or a test that
// failed because nothing is at the far end (nobody reads a pseudo-terminal's
// far end, a server never took up RFC 2217). Tests that ran on such a line
// would fail for the wrong reason (or pass at the wrong speed), and a line
// that comes back would hide the fault; so the first such notice or test
// ends the run with exit status 4 (untested). Errors the device counted
// on what it received end nothing: the tests' results show them. The tests done before it
// stand; the line's verdict is ERROR, saying when it came: during which
// test (and loopback, in a burn-in), after how many of that test's bytes.
//
// It hears each test as it ends (before the records keep it: a test that
// failed for no far end is not kept), counting the tests, and reads the
// bytes the serial link has moved so far.
#include <cstdint>
#include <optional>
#include <string>

#include "pc/ending.h"
#include "pc/line/line.h"
#include "pc/serial_link.h"
#include "selftest/report_hook.h"

namespace app {

class LineTrouble {
public:
    // `burn_in`: the run is a burn-in, whose counts so far stand.
    LineTrouble(pc::Ending& ending, bool burn_in) : m_ending(ending), m_burn_in(burn_in) {}

    // A test has ended; whether its record stands (false: it failed for
    // no far end, and the run ends).
    bool test_done(const scopetest::FrameRecord& record);

    // The link whose bytes are counted, while it runs; nullptr after.
    void watch(const pc::SerialLink* link) { m_link = link; }
    // Each notice of the line, as it comes.
    void note(const pc::line::LineNotice& notice);
    // A notice as the operator hears it in this run: a line lost says what
    // the run does, which does not wait for it to come back, in place of
    // what the line would do.
    pc::line::LineNotice as_told(const pc::line::LineNotice& notice) const;

    // What ended the run, for its report; nullopt while nothing has.
    const std::optional<std::string>& error() const { return m_error; }

private:
    // "during test 2", "during test 1 of loopback 3": the test under way.
    std::string during() const;
    void end_run(std::string error);
    std::uint64_t sent() const { return m_link ? m_link->bytes_sent() : 0; }
    std::uint64_t received() const { return m_link ? m_link->bytes_received() : 0; }

    pc::Ending& m_ending;
    bool m_burn_in;
    const pc::SerialLink* m_link = nullptr;
    std::uint64_t m_tests_done = 0;
    std::uint64_t m_sent_before = 0, m_received_before = 0; // by the end of the last test
    std::optional<std::string> m_error;
};

} // namespace app
