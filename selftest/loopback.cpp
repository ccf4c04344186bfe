#include "pc/run_globals.h"
#include "platform/platform.h"
#include "program/screens.h"
#include "selftest/looptest.h"
#include "selftest/report_hook.h"

namespace scopetest {

namespace {

thread_local int res1, res2, res3;
const pc::RunGlobal kept_res1{"res1", [] { return &res1; }};
const pc::RunGlobal kept_res2{"res2", [] { return &res2; }};
const pc::RunGlobal kept_res3{"res3", [] { return &res3; }};

const char* verdict(int result)
{
    return result == 1 ? " - FAIL" : " - PASS";
}
} // namespace

void LoopBack_Test()
{
    struct time t;
    clrscr();
    gettime(&t);
    printf("\n\n\n                      Test Started: %2d:%02d:%02d", t.ti_hour, t.ti_min, t.ti_sec);
    printf("\n                      -----------------------------------");
    printf("\n                      Testing            .... 00%%");
    res1 = looptest1();
    res2 = looptest2();
    res3 = looptest3();
    printf("%s", (res1 == 1 || res2 == 1 || res3 == 1) ? " - FAIL" : " - PASS");
    printf("\n                      * Test 1");
    printf("%s", verdict(res1));
    printf("\n                      * Test 2");
    printf("%s", verdict(res2));
    printf("\n                      * Test 3");
    printf("%s", verdict(res3));
    gettime(&t);
    printf("\n                      -----------------------------------");
    printf("\n                      Test Finished: %2d:%02d:%02d", t.ti_hour, t.ti_min, t.ti_sec);
    printf("\n\n\n\nHit any [Key] to return to main menu");
    report_loopback_shown();
    getch();
}

} // namespace scopetest
