#pragma once
// The baud-rate screen: one of nine speeds from 115200 to 1200 bps.

namespace scopetest {

void baud_rate();

} // namespace scopetest
