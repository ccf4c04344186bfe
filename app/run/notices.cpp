#include "app/run/notices.h"

#include <cstdio>

namespace app {

void NoticePrinter::tell(const std::string& notice)
{
    m_console.flush();
    std::string text = "scopetest: " + notice;
    text = m_on_the_screen ? "\r\n" + text + "\r\n" : text + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace app
