/*
 * Passes each byte through unchanged, with a stamp before one that begins a line; a byte without a
 * place takes the last placed time.
 */
#include "bus/characters_view.h"

namespace bus {

std::string CharactersView::show(std::uint8_t byte, const std::optional<pc::PlacedByte>& placed, pc::Nanoseconds)
{
    if (placed) m_last_at = placed->at;
    std::string text = m_line_begins ? m_stamper.at(m_last_at) : std::string();
    text.push_back(static_cast<char>(byte));
    m_line_begins = byte == '\n';
    return text;
}

std::string CharactersView::end()
{
    m_line_begins = true;
    return {};
}

} // namespace bus
