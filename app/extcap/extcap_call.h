#pragma once
// Wireshark's calls of this program as an extcap (its external capture
// interface): the arguments Wireshark passes, read into the step it asks
// for. A command line is Wireshark's when an argument of it begins with
// "--extcap-"; there --capture is extcap's flag (begin the capture), not
// the program's --capture FILE.
//
//   --extcap-interfaces [--extcap-version V]           the interfaces offered
//   --extcap-interface IFACE --extcap-dlts             an interface's link type
//   --extcap-interface IFACE --extcap-config           its options
//   --extcap-interface IFACE --extcap-capture-filter F whether a capture filter is taken
//   --extcap-interface IFACE --capture --fifo FIFO [--line LINE] [--baud BPS]
//                                                      the capture, with the options chosen
//
// Each value follows its argument apart or after '='.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The interface whose line is typed in its options. Every other interface
// is a serial device, named by its path (/dev/serial/by-id/..., /dev/ttyUSB0).
inline constexpr std::string_view kSerialLineInterface = "serial-line";

enum class ExtcapStep { interfaces, dlts, config, filter_check, capture };

struct ExtcapCall {
    ExtcapStep step = ExtcapStep::interfaces;
    std::string interface;      // --extcap-interface, for every step but interfaces
    std::string fifo;           // --fifo, a capture's
    std::string capture_filter; // --extcap-capture-filter
    std::string line;           // --line, the serial line interface's
    std::string baud;           // --baud, as chosen in the options; empty for the program's default

    // The line a capture listens to: the device, or the line typed.
    const std::string& capture_line() const { return line.empty() ? interface : line; }
};

// Whether the command line (the arguments after the program's name) is Wireshark's.
bool is_extcap_call(std::span<const char* const> args);

// Reads Wireshark's command line. Throws UsageError (app/usage_error.h)
// for what it cannot be: an argument extcap has not, a step without what
// it needs, an interface this program does not offer, a capture of the
// serial line with no line, or with a capture filter, which this program
// has none of (Wireshark's display filters work on what it captures).
ExtcapCall read_extcap_call(std::span<const char* const> args);

// The arguments Wireshark passes, without their "--", for the manual's check.
std::vector<std::string_view> extcap_argument_names();

// Why a capture filter is refused: this program has none.
inline constexpr std::string_view kNoCaptureFilter =
    "scopetest takes no capture filter; filter what it captures with a display filter";

} // namespace app
