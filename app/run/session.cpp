#include "app/run/session.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "app/progress/progress_thread.h"
#include "app/reports/report.h"
#include "app/reports/report_target.h"
#include "app/reports/summary.h"
#include "app/reports/utf8.h"
#include "app/results/burn_in.h"
#include "app/run/failure_reasons.h"
#include "app/run/line_trouble.h"
#include "app/run/notices.h"
#include "app/run/permission_hint.h"
#include "app/settings/exit_status.h"
#include "console/program.h"
#include "pc/blocking_write.h"
#include "pc/error.h"
#include "pc/keyboard.h"
#include "pc/line/open_line.h"
#include "pc/machine.h"
#include "pc/output_file.h"
#include "pc/plain_screen.h"
#include "pc/terminal.h"
#include "pc/traffic_log.h"
#include "selftest/looptest.h"
#include "selftest/report_hook.h"
#include "serial/com.h"

namespace app {

namespace {

// The screen of a --quiet run.
class DiscardScreen final : public pc::ScreenSink {
public:
    void write(std::string_view) override {}
};

// The descriptor the screen goes to: beside a report on standard output,
// standard error.
int screen_descriptor(const Reports& reports)
{
    return reports.on_standard_output() ? 2 : 1;
}

// `plain`: a run without an operator whose screen goes to a file or a pipe
// (a CI log) writes it as plain lines.
std::unique_ptr<pc::ScreenSink> screen_for(const Options& options, const Reports& reports, bool plain,
                                           const pc::Ending& ending)
{
    if (options.quiet) return std::make_unique<DiscardScreen>();
    auto screen = std::make_unique<pc::FdScreen>(screen_descriptor(reports), ending);
    if (plain) return std::make_unique<pc::PlainScreen>(std::move(screen));
    return screen;
}

// The keys of a burn-in: one waiting whenever none is, for the closing wait
// of every loopback.
class EndlessKeys final : public pc::Keyboard {
public:
    void take(pc::Nanoseconds, bool, pc::Console& console) override
    {
        static constexpr std::uint8_t kEnter[] = {'\r'};
        if (!console.key_waiting()) console.push_keys(kEnter);
    }
};

// The keys of a loopback run without an operator: one that ends the
// report's closing wait.
std::unique_ptr<pc::Keyboard> keyboard_for(const Options& options)
{
    if (options.burn_in()) return std::make_unique<EndlessKeys>();
    if (options.run_loopback) return std::make_unique<pc::ScriptedKeyboard>("\r");
    return std::make_unique<pc::TerminalKeyboard>(0);
}

// What the program leaves when it is unwound: the I/O stops, and the port
// is closed unless the program closed it itself; a terminal's screen ends
// its line, so that the shell's prompt comes below it (plain lines leave
// out the one nobody ended: the closing prompt for a key).
class ProgramGuard {
public:
    ProgramGuard(pc::Machine& machine, pc::Console& console, bool end_line)
        : m_machine(machine), m_console(console), m_end_line(end_line)
    {}
    ProgramGuard(const ProgramGuard&) = delete;
    ProgramGuard& operator=(const ProgramGuard&) = delete;
    ~ProgramGuard()
    {
        m_machine.stop_io();
        m_machine.enable(); // a run unwound inside a disable() would leave the flag clear
        if (m_machine.getvect(pc::kCom1Vector) == scopetest::com_handler) scopetest::com_close();
        if (m_end_line) m_console.print("\n");
        m_console.flush();
    }

private:
    pc::Machine& m_machine;
    pc::Console& m_console;
    bool m_end_line;
};

// While a loopback run's records are wanted, the tests hand them over.
class ObserverScope {
public:
    explicit ObserverScope(scopetest::LoopbackObserver* observer) { scopetest::set_loopback_observer(observer); }
    ObserverScope(const ObserverScope&) = delete;
    ObserverScope& operator=(const ObserverScope&) = delete;
    ~ObserverScope() { scopetest::set_loopback_observer(nullptr); }
};

std::string now_text()
{
    return iso_time(std::chrono::system_clock::now());
}

// The settings the line starts with: the preset speed, else the program's own, 8N1.
pc::LineFormat log_start_format(const Options& options)
{
    return pc::LineFormat{options.loopback_speed()};
}

// A line's name or label in one line of the log: they are the user's
// bytes, and a control character would break the log's lines, so it is a
// '?' as a byte of no character is.
std::string one_line(const std::string& text)
{
    std::string shown = utf8_or_question_marks(text);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return shown;
}

// What a traffic log is of: when it began, the line (and its label, in a
// rack file), its speed, the program.
std::string log_heading(const std::string& line, const std::string& started, const Options& options)
{
    std::string heading = "started " + started + ", line " + one_line(line);
    if (!options.label.empty() && options.label != line) heading += ", label " + one_line(options.label);
    return heading + ", " + pc::format_text(log_start_format(options)) + ", " + kVersion;
}

} // namespace

int run_session(const Options& options, pc::Ending& ending, SignalWatcher* signals, LineProgress* progress)
{
    const std::string& line_text = options.lines.front();
    const std::string started = now_text();
    std::optional<Reports> reports;
    std::string error;
    std::string hint; // printed after the error, not reported
    // What the command line names, and cannot be had, is a usage error
    // (nothing was opened); the line that cannot be had is not tested.
    int status_of_error = kUsage;
    try {
        reports.emplace(options, pc::watch(ending), ending);
        const bool screen_on_terminal = !options.quiet && ::isatty(screen_descriptor(*reports));
        const bool plain = options.run_loopback && !options.quiet && !screen_on_terminal;
        pc::RealClock clock;
        std::optional<pc::TrafficLog> log;
        if (!options.log_path.empty()) {
            try {
                log.emplace(options.log_path, clock.now(), ending, [&options] {
                    std::fprintf(stderr, "scopetest: log %s: waiting for a program to read it\n",
                                 options.log_path.c_str());
                });
            } catch (const pc::SystemError& e) {
                if (e.error_number() == 0) throw;
                throw pc::SystemError("--log", options.log_path, e.error_number()); // the option the file came from
            }
        }
        pc::line::LineAddress address = pc::line::parse_line_address(line_text, scopetest::FRAME_SIZE);
        status_of_error = kUntested;
        pc::line::Tell wait_and_tell;
        if (options.wait)
            wait_and_tell = [](const std::string& news) { std::fprintf(stderr, "scopetest: %s\n", news.c_str()); };
        pc::line::OpenedLine opened = pc::line::open_line(address, ending, wait_and_tell);
        if (log) log->keep(log_heading(line_text, started, options), log_start_format(options)); // the line is open
        if (!opened.announcement.empty()) std::fprintf(stderr, "scopetest: %s\n", opened.announcement.c_str());

        std::unique_ptr<pc::ScreenSink> screen = screen_for(options, *reports, plain, ending);
        pc::Console console(*screen);
        console.standard_input().set_line_end(options.tx_end);
        // What the operator must be told stays on a terminal's screen too, on its last row.
        if (!opened.announcement.empty() && screen_on_terminal) console.set_footer("scopetest: " + opened.announcement);
        std::unique_ptr<pc::Keyboard> keyboard = keyboard_for(options);
        std::optional<pc::TerminalMode> terminal;
        if (!options.run_loopback && ::isatty(0)) {
            terminal.emplace(0);
            if (signals) signals->on_continue([&terminal] { terminal->reapply(); });
        }
        LoopbackRecords records;
        std::optional<BurnIn> burn_in;
        if (options.burn_in()) {
            burn_in.emplace(options, clock, ending);
            if (reports->take_checkpoints()) {
                burn_in->on_checkpoint([&] {
                    reports->checkpoint(burn_in_checkpoint(nlohmann::json::array(
                        {labelled(burn_in_entry(line_text, options.loopback_speed(), started, now_text(), options,
                                                {burn_in->counts(), burn_in->elapsed(), std::nullopt}),
                                  options.label)})));
                });
            }
        }
        scopetest::LoopbackObserver* kept = burn_in ? static_cast<scopetest::LoopbackObserver*>(&*burn_in) : &records;
        // A burn-in's counts, as they come, for its progress (the rack's, or its own).
        std::optional<LineProgress> own_progress;
        std::unique_ptr<ProgressThread> shown;
        if (burn_in && !progress) {
            if (auto mode = progress_mode(options, screen_on_terminal)) {
                progress = &own_progress.emplace();
                shown = show_progress(*mode, options, {{options.label.empty() ? line_text : options.label, progress}});
            }
        }
        std::optional<ProgressTap> tap;
        if (burn_in && progress) kept = &tap.emplace(*kept, *progress);
        std::optional<LineTrouble> trouble; // a loopback run's line refused a setting or was lost
        if (options.run_loopback) trouble.emplace(*kept, ending);
        std::optional<pc::line::LineErrors> line_errors; // as its device counted them, where it does
        NoticePrinter print_notice(console, screen_on_terminal && ::isatty(2));
        FailureReasons reasons(trouble ? static_cast<scopetest::LoopbackObserver&>(*trouble) : *kept, clock,
                               options.burn_in(), [&](const std::string& reason) {
                                   if (!options.quiet) print_notice.tell(line_text + ": " + reason);
                               });
        ObserverScope observing(&reasons);
        auto notices = [&](const pc::line::LineNotice& notice) {
            print_notice(notice);
            reasons.note(notice);
            if (trouble) trouble->note(notice);
        };
        {
            pc::Machine machine({clock, ending, console, *keyboard, std::move(opened.line), log ? &*log : nullptr,
                                 options.divisor, notices, options.rx_view});
            if (trouble) trouble->watch(&machine.link());
            reasons.watch(&machine.link());
            ProgramGuard guard(machine, console, !plain);
            try {
                if (options.run_loopback) scopetest::loopback_main();
                else scopetest::main();
            } catch (const pc::RunEnded&) {
            }
            line_errors = machine.link().read_line_errors(clock.now());
        }
        if (signals) signals->disarm();
        shown.reset(); // the status line cleared before what the run says at its end
        const std::optional<std::string> line_error = trouble ? trouble->error() : std::nullopt;
        if (trouble) trouble->watch(nullptr);
        reasons.watch(nullptr);
        if (line_error) std::fprintf(stderr, "scopetest: %s: %s\n", line_text.c_str(), line_error->c_str());
        if (signals) signals->on_continue({});
        terminal.reset();
        if (log) log->flush();
        const bool signalled = ending.posted() && ending.status() > 128;
        int status = ending.posted()        ? ending.status()
                     : burn_in              ? exit_status(burn_in->failed(), false)
                     : options.run_loopback ? exit_status(records.failed(), false)
                                            : kPassed;
        if (log && log->failed()) {
            std::fprintf(stderr, "scopetest: log %s: %s\n", options.log_path.c_str(), log->error().c_str());
            status = with_untested(status);
        }
        if (ending.signal_number()) status = 128 + ending.signal_number(); // the first signal decides
        if (signalled && !burn_in) return status;                          // a burn-in tells what it did until then
        if (!burn_in) {
            if (reports->empty()) return status;
            nlohmann::json entry =
                labelled(tested_entry(line_text, options.loopback_speed(), started, now_text(), records, line_error),
                         options.label);
            if (line_errors) entry["line_errors"] = line_errors_entry(*line_errors);
            return reports->write(report_document(nlohmann::json::array({entry})), status);
        }
        nlohmann::json entry = labelled(
            burn_in_entry(line_text, options.loopback_speed(), started, now_text(), options,
                          {burn_in->counts(), burn_in->elapsed(), signalled ? BurnInEnd::signal : burn_in->end()},
                          line_error),
            options.label);
        if (line_errors) entry["line_errors"] = line_errors_entry(*line_errors);
        if (!options.quiet) {
            const std::string summary = burn_in_summary({{entry, static_cast<double>(burn_in->elapsed()) / 1e9}});
            pc::write_all(reports->on_standard_output() ? 2 : 1, summary.data(), summary.size(), pc::watch(ending));
        }
        return reports->write(burn_in_document(nlohmann::json::array({entry}), signalled ? ending.status() - 128 : 0),
                              status);
    } catch (const pc::RunEnded&) {
        return ending.status(); // a signal while the line was being opened
    } catch (const pc::line::BadLineAddress& e) {
        error = "--line " + line_text + ": " + e.what();
    } catch (const pc::SystemError& e) {
        error = e.what();
        if (e.error_number() == EACCES && status_of_error == kUntested) hint = permission_hint(line_text);
    }
    std::fprintf(stderr, "scopetest: %s\n%s", error.c_str(), hint.c_str());
    if (reports) {
        nlohmann::json entry =
            labelled(error_entry(line_text, options.loopback_speed(), started, now_text(), error), options.label);
        reports->write(options.burn_in() ? burn_in_document(nlohmann::json::array({entry}), 0)
                                         : report_document(nlohmann::json::array({entry})),
                       status_of_error);
    }
    return status_of_error;
}

} // namespace app
