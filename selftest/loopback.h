#pragma once
// The loopback self-test: three 514-byte frames sent and expected back.

namespace scopetest {

void LoopBack_Test();

} // namespace scopetest
