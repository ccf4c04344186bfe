#pragma once
// The ways the RX terminal can show what arrives, as --rx-view names them.
#include <memory>

#include "bus/stamps.h"
#include "pc/rx_display.h"

namespace bus {

enum class RxView { Characters, Hex, Rtu };

// The display for a view, its lines stamped as `stamper` says; nullptr
// for the PC's own characters (CP437) without stamps.
std::unique_ptr<pc::RxDisplay> rx_display(RxView view, Stamper stamper = {Stamp::none, 0, 0});

} // namespace bus
