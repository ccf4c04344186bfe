/*
 * Decodes the UTF-8 character at the front of a text; length 0 means there is none, and the caller
 * then steps over one byte itself.
 */
#include "app/text/utf8.h"

namespace app {

Utf8Character utf8_character(std::string_view text)
{
    if (text.empty()) return {};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return {1, lead};
    // 0x80 to 0xC1 begin nothing: they are continuation bytes, or leads of overlong pairs.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length) return {};
    // Keeps the lead's payload bits: for ü (C3 BC) 0xC3 & 0x1F is 3, and 3 << 6 | 0x3C is U+00FC.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        code = code << 6 | (byte(i) & 0x3F);
    }
    // Refuses longer spellings than needed, such as E0 80 AF for '/'.
    bool shortest = length == 2 || (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000);
    bool scalar = (code < 0xD800 || code > 0xDFFF) && code <= 0x10FFFF;
    if (!shortest || !scalar) return {};
    return {length, code};
}

// Control characters stay as they are; a three-byte character cut after two bytes gives two marks.
std::string utf8_or_question_marks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = utf8_character(text).length;
        if (length == 0) {
            out += '?';
            text.remove_prefix(1);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

} // namespace app
