#pragma once
// The RX terminal (what arrives, until a key) and the TX terminal (a typed
// line sent, then the RX terminal).

namespace scopetest {

void test_RX();
void test_TX();

} // namespace scopetest
