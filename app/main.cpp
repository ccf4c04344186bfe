// scopetest: the serial-link test utility on Linux. Reads the command line
// and runs the program on the stand-in PC; several lines given to a
// loopback run are each tested by a run of their own. Wireshark's extcap
// calls are answered, or run as the monitor they ask for.
#include <cstdio>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/devices/device_list.h"
#include "app/extcap/extcap.h"
#include "app/option_table.h"
#include "app/process/signals.h"
#include "app/process/standard_descriptors.h"
#include "app/rack/many_lines.h"
#include "app/rack_file.h"
#include "app/run/session.h"
#include "app/settings/exit_status.h"
#include "app/text/terminal_text.h"
#include "pc/ending.h"
#include "pc/error.h"

namespace {

// Wireshark's capture, read as the program's own command line for it, set
// to end with the Wireshark that started it.
app::Options extcap_capture(const app::ExtcapCall& call)
{
    const std::vector<std::string> words = app::capture_command_line(call);
    std::vector<const char*> args;
    for (const std::string& word : words) args.push_back(word.c_str());
    app::Options options = app::parse_options(args);
    options.extcap = true;
    app::end_with_wireshark();
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    if (!app::open_closed_standard_descriptors()) return app::kUntested; // with no standard error, nothing can be told
    const std::span<const char* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
    app::Options options;
    try {
        if (app::is_extcap_call(args)) {
            const app::ExtcapCall call = app::read_extcap_call(args);
            if (call.step != app::ExtcapStep::capture)
                return app::answer_extcap_query(call, stdout, app::offered_speeds());
            options = extcap_capture(call);
        } else {
            options = app::parse_options(args);
        }
    } catch (const app::UsageError& e) {
        app::say(e.what()); // it may quote the user's words
        return app::kUsage;
    } catch (const app::RackFileSignalled& e) {
        std::fprintf(stderr, "scopetest: --rack %s\n", e.what());
        return app::exit_status_of({.signal = e.signal_number});
    }
    if (options.help) {
        std::fputs(app::usage_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", app::kVersion);
        return 0;
    }
    if (options.list) return app::list_devices(stdout, options.list_format);
    if (options.lines.size() > 1) return app::run_many_lines(options);
    try {
        pc::Ending ending;
        app::SignalWatcher signals(ending);
        return app::run_session(options, {ending, &signals});
    } catch (const pc::SystemError& e) {
        app::say(e.what());
    } catch (const std::system_error& e) {
        // A thread that could not be started (a process limit, ulimit -u).
        std::fprintf(stderr, "scopetest: cannot start a thread: %s\n", e.code().message().c_str());
    } catch (const pc::ProgrammingError& e) {
        std::fprintf(stderr, "scopetest: internal error: %s\n", e.what());
        return app::kInternal;
    }
    return app::kUntested;
}
