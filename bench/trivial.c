/* The start-up floor of bench/suite.py: a program that shows one byte on its
   terminal as scopetest shows its first (a write(2) to standard output) and
   then waits to be stopped, built and linked as the release build is. */
#include <unistd.h>

int main(void)
{
    if (write(STDOUT_FILENO, "x", 1) != 1) return 1;
    pause();
    return 0;
}
