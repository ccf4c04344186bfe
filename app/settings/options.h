#pragma once
// What a run is asked to do: the settings the command line gives (the DOS
// program itself reads none), which every part of a run reads.
#include <cstdint>
#include <string>
#include <vector>

#include "bus/rx_view.h"
#include "pc/uart8250.h"
#include "serial/com.h"

namespace app {

inline constexpr const char* kDefaultLine = "/dev/ttyS0";                  // the PC's COM1
inline constexpr std::uint16_t kDefaultDivisor = scopetest::BAUD_AT_START; // where the program starts

// What a --report writes, and where.
enum class ReportFormat { json, junit, html };
struct ReportRequest {
    ReportFormat format = ReportFormat::json;
    std::string path; // empty for standard output
    bool on_stdout() const { return path.empty(); }
    bool operator==(const ReportRequest&) const = default;
};

// A rack file's own for one of its lines.
struct RackEntry {
    std::string label;         // names the line in rows, reports and CI's cases
    std::uint16_t divisor = 0; // its speed; 0 for the run's
    bool operator==(const RackEntry&) const = default;
};

// How --list shows the devices: a table that fits 80 columns, one with every
// field, or JSON for scripts.
enum class ListFormat { table, wide, json };

struct Options {
    std::vector<std::string> lines{kDefaultLine}; // more than one only with --run loopback
    bool run_loopback = false;                    // the loopback screen alone, without a keyboard
    bool monitor = false;                         // --monitor: the line listened to, never sent to
    std::string tap_line;                         // --tap: the application's line, joined to this one
    bool terminal = false;                        // --terminal: keys to the line, outside the menu
    std::uint16_t divisor = 0;                    // --baud: the divisor to preset, 0 for none
    std::string log_path;                         // --log: the traffic log, if any
    std::string capture_path;                     // --capture: the line's frames in pcapng, if any
    std::vector<ReportRequest> reports;           // --report, each given
    bool quiet = false;                           // --quiet: no screen output
    // A burn-in: the loopback again and again, until either limit given.
    std::uint64_t repeat = 0;                      // --repeat: how many loopbacks at most; 0 for no such limit
    std::int64_t for_seconds = 0;                  // --for: how long new loopbacks are begun; 0 for no such limit
    bool stop_on_fail = false;                     // --stop-on-fail: a burn-in ends at its first failed frame
    std::string tx_end{'\0'};                      // --tx-end: what ends a TX terminal line on the wire
    bool tx_end_given = false;                     // and it was given: the terminal mode sends a line at a time
    bus::RxView rx_view = bus::RxView::Characters; // --rx-view: how the RX terminal shows what it takes
    bus::Stamp stamps = bus::Stamp::none;          // --timestamps: each line of it after its time
    // --progress, --no-progress: a burn-in's status while it runs; by
    // itself a status line on a terminal and lines every ten minutes in a
    // file or a pipe, asked for a minute apart there.
    enum class Progress { automatic, on, off };
    Progress progress = Progress::automatic;
    bool help = false;
    bool version = false;
    bool list = false;                          // --list: the serial devices present, and nothing else
    ListFormat list_format = ListFormat::table; // --list=wide, --list=json
    bool wait = false;                          // --wait: a line not there at the start is waited for
    std::vector<RackEntry> rack;                // --rack: one per line, beside `lines`; empty without a rack file
    std::string label;                          // a run's line's label from the rack file; empty for none
    // Wireshark's capture (app/extcap): a monitor run with no terminal and
    // no keys, whose capture's reader going away ends it.
    bool extcap = false;

    // The divisor a loopback run tests at: the preset, else the program's own.
    std::uint16_t loopback_divisor() const { return divisor ? divisor : kDefaultDivisor; }
    unsigned loopback_speed() const { return pc::speed_bps(loopback_divisor()); }
    bool burn_in() const { return run_loopback && (repeat > 0 || for_seconds > 0); }
    bool tap() const { return !tap_line.empty(); }
    // A rack file's own for the line this run tests: its label, its speed.
    void take_rack_entry(const RackEntry& entry)
    {
        label = entry.label;
        if (entry.divisor) divisor = entry.divisor;
    }
};

// The version is the project's, from the build.
constexpr const char* kVersion = "scopetest " SCOPETEST_VERSION;

} // namespace app
