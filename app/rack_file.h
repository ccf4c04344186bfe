#pragma once
// A rack file (--rack FILE): the lines a rack tests every night, each with a
// label and its own speed, and the run's duration and reports, in TOML:
//
//   for = "8h"                     # or repeat = 1000; both: the first limit
//   baud = 115200                  # every line's unless its own says
//   stop_on_fail = false
//   reports = ["json:night.json", "junit:night.xml"]
//
//   [[line]]
//   label = "bay1-port1"           # names the line in rows, reports and CI
//   line = "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"
//   baud = 9600
//
// What is read here is text, each with where it stands in the file; the
// command line reads the values as it reads its own options.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace app {

// A value and where it stands: "night.toml:12:7".
struct RackValue {
    std::string text;
    std::string where;
};

struct RackLine {
    RackValue line;
    std::string label; // the line's name where the file gives none
    std::optional<RackValue> baud;
};

struct RackFile {
    std::optional<RackValue> baud;
    std::optional<RackValue> duration; // for
    std::optional<RackValue> repeat;
    bool stop_on_fail = false;
    std::vector<RackValue> reports;
    std::vector<RackLine> lines;
};

// A file that cannot be read or is not a rack file; the message says where and why.
class BadRackFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An ending signal came while the file was read or waited for (a FIFO
// whose writer writes nothing); the run ends with 128 + N.
class RackFileSignalled : public std::runtime_error {
public:
    RackFileSignalled(const std::string& message, int signal) : std::runtime_error(message), signal_number(signal) {}
    int signal_number;
};

// The most a rack file holds: a [[line]] takes a hundred bytes or so, so a
// mebibyte names thousands of lines, more than a process may open.
inline constexpr std::size_t kMostRackFileBytes = 1 << 20;

// Reads a regular file, or a FIFO (a pipe: /dev/stdin), of at most
// kMostRackFileBytes; anything else (a device: /dev/zero, a tty) is
// refused unopened. Throws BadRackFile, and RackFileSignalled.
RackFile read_rack_file(const std::string& path);

} // namespace app
