/*
 * Writes each byte as two hex digits and a separator; m_column decides both which byte gets the
 * stamp and which ends its line.
 */
#include "bus/hex_view.h"

#include <cstdio>

namespace bus {

std::string HexView::show(std::uint8_t byte, const std::optional<pc::PlacedByte>& placed, pc::Nanoseconds)
{
    std::string stamp = m_column == 0 && placed ? m_stamper.at(placed->at) : std::string();
    char text[4];
    std::snprintf(text, sizeof text, "%02X%c", byte, ++m_column == kBytesPerLine ? '\n' : ' ');
    if (m_column == kBytesPerLine) m_column = 0;
    return stamp + text;
}

std::string HexView::end()
{
    m_column = 0;
    return {};
}

} // namespace bus
