/*
 * Makes text fit to show on a terminal, and measures and cuts it by characters instead of bytes.
 * The functions walk the text with utf8_character() and count a byte that begins no character as
 * one column, which matches the single '?' terminal_safe() puts in its place.
 */
#include "app/text/terminal_text.h"

#include <cstdio>

#include "app/text/utf8.h"

namespace app {

namespace {

// Takes decoded code points, not bytes: the 0x9F inside ß (C3 9F) is no C1 control, since the
// character is U+00DF.
bool acts_on_the_terminal(std::uint32_t code)
{
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return true; // C0, DEL, C1
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

// The length of the character at the start of `text`, or of the byte that begins none.
std::size_t step(std::string_view text)
{
    const std::size_t length = utf8_character(text).length;
    // At least 1, so that the loops built on it end.
    return length ? length : 1;
}

} // namespace

std::string terminal_safe(std::string_view text)
{
    std::string shown;
    // Enough for the whole result, as a '?' replaces one byte or more: ESC [2J becomes ?[2J.
    shown.reserve(text.size());
    while (!text.empty()) {
        const Utf8Character c = utf8_character(text);
        if (c.length == 0 || acts_on_the_terminal(c.code)) {
            shown += '?';
            text.remove_prefix(c.length ? c.length : 1);
            continue;
        }
        shown.append(text.substr(0, c.length));
        text.remove_prefix(c.length);
    }
    return shown;
}

std::size_t columns_of(std::string_view text)
{
    std::size_t columns = 0;
    for (; !text.empty(); ++columns) text.remove_prefix(step(text));
    return columns;
}

std::string first_columns(std::string_view text, std::size_t columns)
{
    std::size_t end = 0;
    for (; columns > 0 && end < text.size(); --columns) end += step(text.substr(end));
    return std::string(text.substr(0, end));
}

std::string last_columns(std::string_view text, std::size_t columns)
{
    const std::size_t total = columns_of(text);
    if (columns >= total) return std::string(text);
    std::size_t begin = 0;
    // Skips from the front, as characters differ in length: 3 columns of 5 skip 2.
    for (std::size_t skip = total - columns; skip > 0; --skip) begin += step(text.substr(begin));
    return std::string(text.substr(begin));
}

void say(std::string_view message)
{
    std::string text = "scopetest: ";
    while (true) {
        const std::size_t end = message.find('\n');
        // Split at newlines first, because terminal_safe() would turn each into '?'.
        text += terminal_safe(message.substr(0, end));
        text += '\n';
        if (end == std::string_view::npos) break;
        message.remove_prefix(end + 1);
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace app
