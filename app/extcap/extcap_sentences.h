#pragma once
// What this program tells Wireshark of itself as an extcap, in extcap's
// sentences, a line each ("interface {value=...}{display=...}"):
//
//   - its interfaces: one for each serial device present, named by its
//     /dev/serial/by-id name (else its path) and shown by its path, make,
//     product and serial number; and the serial line, whose line is typed
//     in its options (any line the program takes);
//   - the link type of each: the user's 147, Modbus RTU frames;
//   - an interface's options: the line (the serial line's) and the speed,
//     the nine the baud-rate screen offers.
//
// A text between braces can hold no brace: a device's strings are shown
// as printable ASCII with braces made parentheses, and a device whose name
// holds one (none that udev makes) is not offered.
#include <string>
#include <string_view>
#include <vector>

#include "app/devices/device_list.h"

namespace app {

std::string interface_sentences(const std::vector<SerialDevice>& devices, std::string_view version);

std::string dlt_sentences();

// The options of `interface`: the speeds `speeds` (in that order), `default_bps` chosen.
std::string config_sentences(std::string_view interface, const std::vector<unsigned>& speeds, unsigned default_bps);

} // namespace app
