#pragma once
// One frame byte typed in hex: at most two digits followed by white space.
// A refused entry beeps, shows an error and is typed again; at end of input
// it returns with no new value.
#include <cstdint>

namespace scopetest {

// The entry width in hex digits; callers set it to 2 before each entry.
extern thread_local std::int16_t Size_Temp;

void INPUT(std::uint16_t* temp);

} // namespace scopetest
