#pragma once
// The command line of the Linux program (the DOS program itself reads none).
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace app {

struct Options {
    std::string line = "/dev/ttyS0"; // the PC's COM1
    bool run_loopback = false;       // the loopback screen alone, without a keyboard
    std::uint16_t divisor = 12;      // the speed --run loopback tests at (--baud)
    std::string log_path;            // --log: the traffic log, if any
    bool help = false;
    bool version = false;
};

// A command line that asks for nothing this program does; the message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments after the program's name. Throws UsageError.
Options parse_options(std::span<const char* const> args);

// The text of --help.
const char* usage_text();

constexpr const char* kVersion = "scopetest 0.1.0";

} // namespace app
