/*
 * Fills lines greedily: a word joins the current line if it fits there after one space, otherwise
 * it opens a new line behind `rest`.
 */
#include "app/text/wrapping.h"

#include "app/text/terminal_text.h"

namespace app {

std::string wrapped(std::string_view text, std::size_t width, std::string_view first, std::string_view rest)
{
    std::string out(first);
    std::size_t used = columns_of(first);
    bool line_empty = true;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Runs of spaces give empty words; skipping them leaves no doubled or leading space.
        if (word.empty()) continue;
        const std::size_t columns = columns_of(word);
        // At width 10 with 6 used, 3 more characters fit (6+1+3=10) and 4 do not.
        if (!line_empty && used + 1 + columns > width) {
            out += '\n';
            out += rest;
            used = columns_of(rest);
            line_empty = true;
        }
        if (!line_empty) out += ' ', ++used;
        out += word;
        used += columns;
        line_empty = false;
    }
    return out;
}

} // namespace app
