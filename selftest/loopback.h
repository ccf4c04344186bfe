#pragma once
// The loopback self-test: three 514-byte frames sent and expected back, with
// start and finish times, an overall and a per-test PASS or FAIL.

namespace scopetest {

// The results of the last run, 1 failed and 0 passed; kept where the Linux
// entry point can read them for its exit status when it runs the test alone.
extern int res1, res2, res3;

void LoopBack_Test();

} // namespace scopetest
