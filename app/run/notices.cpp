#include "app/run/notices.h"

#include <cstdio>

#include "app/text/terminal_text.h"

namespace app {

void NoticePrinter::tell(const std::string& notice)
{
    m_console.flush();
    // Each of its lines terminal-safe: a line's name is the user's text.
    const char* line_end = m_on_the_screen ? "\r\n" : "\n";
    std::string text = m_on_the_screen ? "\r\n" : "";
    std::string_view rest = notice;
    for (std::string_view prefix = "scopetest: ";; prefix = "") {
        const std::size_t end = rest.find('\n');
        text += std::string(prefix) + terminal_safe(rest.substr(0, end)) + line_end;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace app
