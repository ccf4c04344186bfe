#pragma once
// This program as Wireshark's extcap: a query answered at once, or a
// capture run as the program's own monitor of the line (--monitor: it
// listens and never sends, as a capture must not disturb the bus), its
// frames written to Wireshark's FIFO as they end (--capture FIFO), with no
// screen and no keys. The capture runs until Wireshark stops it (SIGTERM)
// or stops reading (the FIFO's write fails with EPIPE: the run ends with
// exit status 0 and no word, since Wireshark takes what a capture writes
// on standard error for its error).
#include <cstdio>
#include <string>
#include <vector>

#include "app/extcap/extcap_call.h"

namespace app {

// Answers a query (every step but the capture) on `out`, the interface's
// options with the speeds `speeds`; the exit status. Serial devices that
// cannot be enumerated are told on standard error, and the serial line is
// offered all the same.
int answer_extcap_query(const ExtcapCall& call, std::FILE* out, const std::vector<unsigned>& speeds);

// The program's own command line for the capture: the monitor of the
// call's line at its speed, quiet, captured to the FIFO.
std::vector<std::string> capture_command_line(const ExtcapCall& call);

// A capture ends with the Wireshark that started it: when its parent goes
// (a Wireshark that crashed, or was killed, sends no SIGTERM), it is sent
// one all the same.
void end_with_wireshark();

} // namespace app
