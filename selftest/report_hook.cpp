#include "selftest/report_hook.h"

#include "pc/run_globals.h"

namespace scopetest {

namespace {
thread_local LoopbackObserver* observer = nullptr;
const pc::RunGlobal kept_observer{"observer", [] { return &observer; }};
} // namespace

void set_loopback_observer(LoopbackObserver* o)
{
    observer = o;
}

void report_under_way(const TestUnderWay& test)
{
    if (observer) observer->test_under_way(test);
}

void report_test(const FrameRecord& record)
{
    if (observer) observer->test_done(record);
}

void report_loopback_shown()
{
    if (observer) observer->loopback_shown();
}

bool another_loopback()
{
    return observer && observer->another_loopback();
}

} // namespace scopetest
