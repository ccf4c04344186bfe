#include "bus/rx_view.h"

#include "bus/hex_view.h"
#include "bus/rtu_view.h"

namespace bus {

std::unique_ptr<pc::RxDisplay> rx_display(RxView view)
{
    switch (view) {
    case RxView::Hex: return std::make_unique<HexView>();
    case RxView::Rtu: return std::make_unique<RtuView>();
    case RxView::Characters: break;
    }
    return nullptr;
}

} // namespace bus
