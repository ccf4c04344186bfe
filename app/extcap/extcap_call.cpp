#include "app/extcap/extcap_call.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "app/usage_error.h"

namespace app {

namespace {

enum class Argument {
    interfaces,
    version,
    interface,
    dlts,
    config,
    capture,
    fifo,
    capture_filter,
    line,
    baud,
};

struct ArgumentRow {
    Argument id;
    std::string_view name;
    bool takes_value;
};

// The arguments extcap defines that this program takes, and the interface
// options it offers (--line, --baud: the program's own, as they read).
constexpr ArgumentRow kArguments[] = {
    {Argument::interfaces, "extcap-interfaces", false},
    {Argument::version, "extcap-version", true},
    {Argument::interface, "extcap-interface", true},
    {Argument::dlts, "extcap-dlts", false},
    {Argument::config, "extcap-config", false},
    {Argument::capture, "capture", false},
    {Argument::fifo, "fifo", true},
    {Argument::capture_filter, "extcap-capture-filter", true},
    {Argument::line, "line", true},
    {Argument::baud, "baud", true},
};

const ArgumentRow* row_named(std::string_view name)
{
    const auto row = std::find_if(std::begin(kArguments), std::end(kArguments),
                                  [name](const ArgumentRow& r) { return r.name == name; });
    return row == std::end(kArguments) ? nullptr : row;
}

// Each argument given, with its value where it takes one; the last of one given twice stands.
struct Given {
    bool flags[std::size(kArguments)] = {};
    std::string values[std::size(kArguments)];
    bool has(Argument id) const { return flags[static_cast<std::size_t>(id)]; }
    const std::string& value(Argument id) const { return values[static_cast<std::size_t>(id)]; }
};

Given read_arguments(std::span<const char* const> args)
{
    Given given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view word = args[i];
        if (!word.starts_with("--"))
            throw UsageError("Wireshark's call takes no plain word: '" + std::string(word) + "'");
        const std::size_t equals = word.find('=');
        const std::string_view name = word.substr(2, equals == std::string_view::npos ? word.npos : equals - 2);
        const ArgumentRow* row = row_named(name);
        if (!row) throw UsageError("unknown argument in Wireshark's call: '" + std::string(word) + "'");
        std::optional<std::string_view> value;
        if (equals != std::string_view::npos) value = word.substr(equals + 1);
        if (row->takes_value && !value) {
            if (i + 1 == args.size()) throw UsageError("--" + std::string(name) + " needs a value");
            value = args[++i];
        }
        if (!row->takes_value && value) throw UsageError("--" + std::string(name) + " takes no value");
        const auto at = static_cast<std::size_t>(row->id);
        given.flags[at] = true;
        given.values[at] = std::string(value.value_or(""));
    }
    return given;
}

// The one step asked for of an interface.
ExtcapStep step_of(const Given& given)
{
    const bool dlts = given.has(Argument::dlts), config = given.has(Argument::config),
               capture = given.has(Argument::capture);
    if (dlts + config + capture > 1) throw UsageError("give one of --extcap-dlts, --extcap-config and --capture");
    if (dlts) return ExtcapStep::dlts;
    if (config) return ExtcapStep::config;
    if (capture) return ExtcapStep::capture;
    if (given.has(Argument::capture_filter)) return ExtcapStep::filter_check;
    throw UsageError("--extcap-interface goes with --extcap-dlts, --extcap-config, --extcap-capture-filter or "
                     "--capture");
}

void check_capture(const ExtcapCall& call)
{
    if (call.fifo.empty()) throw UsageError("--capture needs --fifo FIFO, the file Wireshark reads");
    if (!call.capture_filter.empty()) throw UsageError(std::string(kNoCaptureFilter));
    if (call.interface == kSerialLineInterface && call.line.empty())
        throw UsageError("the serial-line interface listens to the line given in its options, and none is given "
                         "(tshark: -o extcap.serial_line.line:LINE)");
    // Its path would be told on standard error, which Wireshark shows only as the capture's error.
    if (call.line == "pty")
        throw UsageError("--line pty: Wireshark does not show a new pseudo-terminal's path; give pty:LINK");
}

} // namespace

bool is_extcap_call(std::span<const char* const> args)
{
    return std::any_of(args.begin(), args.end(),
                       [](const char* arg) { return std::string_view(arg).starts_with("--extcap-"); });
}

ExtcapCall read_extcap_call(std::span<const char* const> args)
{
    const Given given = read_arguments(args);
    ExtcapCall call;
    call.interface = given.value(Argument::interface);
    call.fifo = given.value(Argument::fifo);
    call.capture_filter = given.value(Argument::capture_filter);
    call.line = given.value(Argument::line);
    call.baud = given.value(Argument::baud);
    if (given.has(Argument::interfaces)) {
        if (given.has(Argument::interface)) throw UsageError("--extcap-interfaces goes without --extcap-interface");
        return call;
    }
    if (!given.has(Argument::interface))
        throw UsageError("Wireshark's call needs --extcap-interfaces or --extcap-interface IFACE");
    if (call.interface != kSerialLineInterface && !call.interface.starts_with('/'))
        throw UsageError("--extcap-interface " + call.interface + ": no such interface of scopetest's");
    if (call.interface != kSerialLineInterface && !call.line.empty())
        throw UsageError("--line goes with the serial-line interface; " + call.interface + " is a device's own");
    call.step = step_of(given);
    if (call.step == ExtcapStep::capture) check_capture(call);
    return call;
}

std::vector<std::string_view> extcap_argument_names()
{
    std::vector<std::string_view> names;
    for (const ArgumentRow& row : kArguments) names.push_back(row.name);
    return names;
}

} // namespace app
