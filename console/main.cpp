#include "console/program.h"
#include "platform/platform.h"
#include "program/screens.h"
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
    LoopBack_Test();
    com_close();
}

} // namespace scopetest
