#pragma once
// The program's lifecycle, its main menu and the about screen.

namespace scopetest {

// Opens the port (at the speed asked for before the start, if any), runs
// the menu until Q or q, closes the port.
void main();
// The same run with the loopback screen alone in place of the menu, again
// for as long as the report hook's observer asks (a burn-in): for a test
// run without an operator.
void loopback_main();
void main_menu();

} // namespace scopetest
