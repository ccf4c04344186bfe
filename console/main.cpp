#include "console/program.h"
#include "platform/platform.h"
#include "program/screens.h"
#include "selftest/report_hook.h"
#include "serial/baud_rate.h"
#include "serial/com.h"

namespace scopetest {

void main()
{
    com_open();
    preset_baud();
    clrscr();
    main_menu();
    com_close();
}

void loopback_main()
{
    com_open();
    preset_baud();
    do LoopBack_Test();
    while (another_loopback());
    com_close();
}

} // namespace scopetest
