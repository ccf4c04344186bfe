#pragma once
// A tty made raw for the lines that end in one, in the C library's termios.
#include <termios.h>

namespace pc::line {

// Raw 8-bit transfer with no flow control, the receiver on, modem control
// lines left raised after close (HUPCL off), and reads that give what is
// there (VMIN 1, so that a read with nothing there is EAGAIN on the
// non-blocking descriptor, never 0, which means the device is gone).
void make_raw(termios& t);

} // namespace pc::line
