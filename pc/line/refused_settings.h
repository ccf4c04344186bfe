#pragma once
// The words for settings a device did not take, for the operator's notice.
#include <string>

#include "pc/line_format.h"

namespace pc::line {

// Each field of `kept` that differs from `asked`, as "the device kept
// 19200 bps (asked 14400 bps)", several joined by "; "; empty when the
// device took them all. A speed of 0 asks for none, so is never refused.
std::string refused_settings(const LineFormat& asked, const LineFormat& kept);

// "no parity", "even parity", ...
const char* parity_name(Parity parity);

} // namespace pc::line
