#include "app/run/notices.h"

#include <cstdio>
#include <string>

namespace app {

void NoticePrinter::operator()(const pc::line::LineNotice& notice)
{
    m_console.flush();
    std::string text = "scopetest: " + notice.text;
    text = m_raw_terminal ? "\r\n" + text + "\r\n" : text + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace app
