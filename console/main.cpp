#include "console/platform.h"
#include "console/program.h"
#include "serial/com.h"

namespace scopetest {

void main()
{
    com_open();
    clrscr();
    main_menu();
    com_close();
}

} // namespace scopetest
