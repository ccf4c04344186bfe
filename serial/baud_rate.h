#pragma once
// The speeds of the baud-rate screen (the screen itself: program/screens.h).
#include <cstdint>

namespace scopetest {

// The divisors of the screen's keys 1 to 9: 115200 down to 1200 bps. The one
// table of the speeds the program offers.
inline constexpr std::uint16_t divisors[9] = {1, 2, 3, 6, 8, 12, 24, 48, 96};

// The speed the operator asked for before the program started, if any, set
// as the baud-rate screen sets a choice (without its confirmation).
void preset_baud();

} // namespace scopetest
