#include "selftest/report_hook.h"

namespace scopetest {

namespace {
thread_local LoopbackObserver* observer = nullptr;
}

void set_loopback_observer(LoopbackObserver* o)
{
    observer = o;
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
