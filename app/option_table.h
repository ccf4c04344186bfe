#pragma once
// The program's options, a row each: the parser (getopt_long) reads the
// command line by it, --help's option section is written from it, and the
// suite checks the bash completion and the manual page against it.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Which option a row is, for the parser's one switch over them.
enum class OptionId {
    line,
    run,
    baud,
    report,
    quiet,
    repeat,
    for_duration,
    stop_on_fail,
    progress,
    no_progress,
    rack,
    log,
    capture,
    monitor,
    tap,
    terminal,
    rx_view,
    timestamps,
    tx_end,
    list,
    wait,
    help,
    version,
};

// What follows the option: nothing, a value (--baud 9600, --baud=9600, -b9600),
// or a value that may be left out (--list, --list json, --list=json).
enum class Takes { nothing, value, optional_value };

// The run an option goes with; given to another, it is refused.
enum class GoesWith {
    anything,    // the menu and a loopback run alike
    rx_terminal, // the menu's RX terminal
    tx_terminal, // the menu's TX terminal
    loopback,    // a loopback run: --run loopback, or a rack
    unattended,  // a run that shows no menu: a loopback run, --monitor or --tap
    burn_in,     // a loopback run again and again: --repeat or --for
    alone,       // nothing else on the command line
};

struct OptionRow {
    OptionId id;
    std::string_view name; // the long name, without its "--" (a literal: getopt_long reads it as a C string)
    char short_name;       // 0 for none
    Takes takes;
    std::string_view value_name; // what --help calls the value: "BPS"
    GoesWith goes_with;
    std::string_view help;             // --help's text, one paragraph
    std::string (*listed)() = nullptr; // the values it takes, where kept elsewhere: after the help
};

// Every option, in --help's order.
std::span<const OptionRow> option_table();

const OptionRow& option_row(OptionId id);

// The rows whose long name begins with `prefix`, as getopt_long takes an
// option shortened as far as it names one.
std::vector<const OptionRow*> rows_named_from(std::string_view prefix);

// What an option that is refused goes with, after "--NAME goes with ":
// "--run loopback"; empty for one refused with no run (anything, alone).
std::string_view goes_with_text(GoesWith goes_with);

// The speeds the baud-rate screen offers, fastest first (its divisor table).
std::vector<unsigned> offered_speeds();

// "115200, 57600, ... or 1200".
std::string offered_speeds_text();

// --help's option section: a row's names and value in a column of 17, its
// help beside them, wrapped at 80 columns; then the short forms.
std::string options_help();

} // namespace app
