#include "frames/input.h"

#include "pc/run_globals.h"
#include "platform/platform.h"

namespace scopetest {

thread_local std::int16_t Size_Temp = 2;

namespace {
const pc::RunGlobal kept_Size_Temp{"Size_Temp", [] { return &Size_Temp; }};
}

void INPUT(std::uint16_t* temp)
{
    std::int16_t status;
    for (;;) {
        status = static_cast<std::int16_t>(scanf("%2X", temp));
        if (status == -1) return;
        if (status == 1 && isspace(getc(stdin))) return;
        sound(70);
        delay(100);
        nosound();
        printf("Error, try again (2 HEX digits eg 01)   : ");
        fflush(stdin);
    }
}

} // namespace scopetest
