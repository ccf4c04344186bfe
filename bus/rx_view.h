#pragma once
// The ways the RX terminal can show what arrives, as --rx-view names them.
#include <memory>

#include "pc/rx_display.h"

namespace bus {

enum class RxView { Characters, Hex, Rtu };

// The display for a view; nullptr for the PC's own characters (CP437).
std::unique_ptr<pc::RxDisplay> rx_display(RxView view);

} // namespace bus
