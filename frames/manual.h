#pragma once
// The manual RTU frame screens: a frame typed in hex, sent with its CRC-16
// (manual_RTU) or as typed (manual), then the RX terminal.

namespace scopetest {

void manual_RTU();
void manual();

} // namespace scopetest
