#pragma once
// The program's screens, each a procedure without arguments and without
// result. The main menu calls them; a screen may end in another (the TX
// terminal and the manual frame screens end in the RX terminal). Declared
// here once, below the folders that define them, so that a screen that
// calls another reaches it without reaching up into the folder of the menu.

namespace scopetest {

void test_RX();       // console/: the RX terminal, what arrives until a key
void test_TX();       // console/: the TX terminal, a typed line sent, then the RX terminal
void rand_NOISE();    // console/: random noise on the line until a key
void about();         // console/: the about box
void manual_RTU();    // frames/: a frame typed in hex, sent with its CRC-16, then the RX terminal
void manual();        // frames/: the same, sent as typed
void LoopBack_Test(); // selftest/: three frames sent and expected back, PASS or FAIL
void baud_rate();     // serial/: one of nine speeds from 115200 to 1200 bps

} // namespace scopetest
