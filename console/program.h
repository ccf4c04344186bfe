#pragma once
// The program's lifecycle, its main menu and the about screen.

namespace scopetest {

// Opens the port, runs the menu until Q or q, closes the port.
void main();
void main_menu();
void about();

} // namespace scopetest
