#pragma once
// The PC services the program's code calls, taken into its namespace so that
// its calls read as they do on DOS (printf, getch, inportb, ...). Everything
// the program reaches of the machine, time included, comes through here.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "pc/board.h"
#include "pc/services.h"

namespace scopetest {

// The vector of COM1's interrupt (IRQ4) on the PC's interrupt controller.
inline constexpr int COM1_VECTOR = pc::kCom1Vector;

inline constexpr pc::StandardInputStream stdin{};
using pc::clrscr;
using pc::delay;
using pc::disable;
using pc::elapsed_ns;
using pc::enable;
using pc::feof;
using pc::fflush;
using pc::getc;
using pc::getch;
using pc::gets;
using pc::gettime;
using pc::getvect;
using pc::inportb;
using pc::kbhit;
using pc::nosound;
using pc::outportb;
using pc::preset_divisor;
using pc::printf;
using pc::rand;
using pc::scanf;
using pc::setvect;
using pc::show_received;
using pc::sound;
using pc::time;
using std::isspace;
using std::memset;

} // namespace scopetest
