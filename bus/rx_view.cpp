/*
 * Picks the display object for a view; Characters leaves the switch because it alone needs an
 * object only when lines are stamped.
 */
#include "bus/rx_view.h"

#include "bus/characters_view.h"
#include "bus/hex_view.h"
#include "bus/rtu_view.h"

namespace bus {

std::unique_ptr<pc::RxDisplay> rx_display(RxView view, Stamper stamper)
{
    switch (view) {
    case RxView::Hex: return std::make_unique<HexView>(stamper);
    case RxView::Rtu: return std::make_unique<RtuView>(stamper);
    case RxView::Characters: break;
    }
    if (stamper.stamps()) return std::make_unique<CharactersView>(stamper);
    return nullptr;
}

} // namespace bus
