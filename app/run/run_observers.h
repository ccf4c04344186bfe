#pragma once
// Everything of a run that hears its loopback tests and its line, in one
// place and told in one order, which matters:
//
//   a test is under way:  the records of a loopback, or the burn-in
//   a test has ended:     1. the failure reasons (they see every failed test)
//                         2. the line's trouble, which may end the run and
//                            drop the record: a test that failed for no far
//                            end is not the cable's
//                         3. the progress, published before the records take
//                            it (a burn-in may end the run at --stop-on-fail),
//                            with the cause the reasons found
//                         4. the records of a loopback, or the burn-in's counts
//   the screen is shown:  the failure reasons tell why each test failed
//   another loopback?     as the burn-in says (a loopback's records: no)
//   a notice of the line: 1. the operator, on standard error
//                         2. the failure reasons (a line gone during a test)
//                         3. the line's trouble (a setting refused, the line lost)
//
// The parts a run lacks (no trouble outside a loopback run, no progress
// where none is shown) are left out.
#include "app/progress/line_progress.h"
#include "app/run/failure_reasons.h"
#include "app/run/line_trouble.h"
#include "app/run/notices.h"
#include "pc/line/line.h"
#include "pc/serial_link.h"
#include "selftest/report_hook.h"

namespace app {

class RunObservers final : public scopetest::LoopbackObserver {
public:
    struct Parts {
        NoticePrinter& operator_;
        FailureReasons& reasons;
        LineTrouble* trouble;              // a loopback run's; nullptr for none
        LineProgress* progress;            // a burn-in's shown progress; nullptr for none
        scopetest::LoopbackObserver& kept; // the records, or the burn-in
    };
    explicit RunObservers(Parts parts) : m_parts(parts) {}

    // A test under way: the records, or the burn-in, keeping its own time.
    void test_under_way(const scopetest::TestUnderWay& test) override { m_parts.kept.test_under_way(test); }
    void test_done(const scopetest::FrameRecord& record) override;
    void loopback_shown() override;
    bool another_loopback() override { return m_parts.kept.another_loopback(); }
    void note(const pc::line::LineNotice& notice);

    // The link whose line and counts the parts read, and the UART whose
    // speed they read, while it runs; nullptr after.
    void watch(const pc::SerialLink* link, const pc::Uart8250* uart);

private:
    Parts m_parts;
};

} // namespace app
