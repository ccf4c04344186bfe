#include "app/run/session.h"

#include <chrono>
#include <optional>
#include <string>

#include "app/reports/report.h"
#include "app/settings/exit_status.h"
#include "app/text/terminal_text.h"
#include "pc/error.h"

namespace app {

namespace {

// The entry of a line that could not be tested: why, to the run's output,
// where it has one (a single loopback cut short by a signal tells nothing).
void tell_untested(RunOutput& output, const Options& options, const std::string& started, const std::string& why)
{
    const std::string now = iso_time(std::chrono::system_clock::now());
    output.finish(
        labelled(error_entry(options.lines.front(), options.loopback_speed(), started, now, why), options.label),
        options.burn_in(), 0);
}

} // namespace

int run_session(const Options& options, RunContext context)
{
    const std::string started = iso_time(std::chrono::system_clock::now());
    std::optional<RunOutput> output;
    try {
        output.emplace(options, context.ending, context.slot);
        Run run(options, context, *output, started);
        return run.go();
    } catch (const pc::RunEnded&) {
        // A signal while a report's FIFO or the line was waited for.
        if (output && (options.burn_in() || context.slot))
            tell_untested(*output, options, started,
                          "never there: signal " + std::to_string(context.ending.signal_number()) +
                              " ended the run while it was waited for");
        return context.ending.status();
    } catch (const RunError& e) {
        say(e.what());
        if (!e.hint.empty()) say(e.hint);
        if (output) tell_untested(*output, options, started, e.what());
        return e.status;
    } catch (const pc::SystemError& e) {
        say(e.what());
        if (!output) return kUsage; // a report that cannot be opened: nothing was opened
        tell_untested(*output, options, started, e.what());
        return kUntested;
    }
}

} // namespace app
