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

bool another_loopback()
{
    return observer && observer->another_loopback();
}

} // namespace scopetest
