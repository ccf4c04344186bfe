#include "app/run/run.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "app/reports/report.h"
#include "app/reports/summary.h"
#include "app/run/busy_holders.h"
#include "app/run/permission_hint.h"
#include "app/settings/exit_status.h"
#include "app/text/terminal_text.h"
#include "console/program.h"
#include "pc/blocking_write.h"
#include "pc/error.h"
#include "pc/machine.h"
#include "pc/plain_screen.h"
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

// The descriptor the screen goes to: beside a report on standard output,
// standard error.
int screen_descriptor(const RunOutput& output)
{
    return output.on_standard_output() ? 2 : 1;
}

std::unique_ptr<pc::ScreenSink> screen_for(const Options& options, const RunOutput& output, bool plain,
                                           const pc::Ending& ending)
{
    if (options.quiet) return std::make_unique<DiscardScreen>();
    auto screen = std::make_unique<pc::FdScreen>(screen_descriptor(output), ending);
    if (plain) return std::make_unique<pc::PlainScreen>(std::move(screen));
    return screen;
}

// The keys of a loopback run without an operator: one that ends the
// report's closing wait; of a burn-in, one for every loopback.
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

// While a run's program runs, its loopback tests tell the run's observers.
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

// What a traffic log is of: when it began, the line (and its label, in a
// rack file), its speed, the program.
std::string log_heading(const std::string& line, const std::string& started, const Options& options)
{
    // A line's name and label are the user's bytes, terminal-safe.
    std::string heading = "started " + started + ", line " + terminal_safe(line);
    if (!options.label.empty() && options.label != line) heading += ", label " + terminal_safe(options.label);
    return heading + ", " + pc::format_text(log_start_format(options)) + ", " + kVersion;
}

// The log, opened before the line: a file that cannot be written is the
// command line's error.
std::unique_ptr<pc::TrafficLog> open_log(const Options& options, const pc::Clock& clock, const pc::Ending& ending)
{
    if (options.log_path.empty()) return nullptr;
    try {
        return std::make_unique<pc::TrafficLog>(options.log_path, clock.now(), ending, [&options] {
            std::fprintf(stderr, "scopetest: log %s: waiting for a program to read it\n", options.log_path.c_str());
        });
    } catch (const pc::SystemError& e) {
        if (e.error_number() == 0) throw RunError(kUsage, e.what());
        throw RunError(kUsage, pc::SystemError("--log", options.log_path, e.error_number()).what());
    }
}

// The line: a --line that names none is the command line's error; a line
// that cannot be had is not tested.
pc::line::OpenedLine open_the_line(const Options& options, const pc::Ending& ending)
{
    const std::string& line = options.lines.front();
    pc::line::LineAddress address;
    try {
        address = pc::line::parse_line_address(line, scopetest::FRAME_SIZE);
    } catch (const pc::line::BadLineAddress& e) {
        throw RunError(kUsage, "--line " + line + ": " + e.what());
    }
    pc::line::Tell wait_and_tell;
    if (options.wait) wait_and_tell = [](const std::string& news) { say(news); };
    try {
        return pc::line::open_line(address, ending, wait_and_tell);
    } catch (const pc::SystemError& e) {
        if (e.error_number() == EBUSY) throw RunError(kUntested, busy_message(e.what(), address.path));
        throw RunError(kUntested, e.what(), e.error_number() == EACCES ? permission_hint(line) : std::string());
    }
}

} // namespace

Run::Run(const Options& options, RunContext context, RunOutput& output, std::string started)
    : m_options(options), m_context(context), m_output(output), m_started(std::move(started)),
      m_screen_on_terminal(!options.quiet && ::isatty(screen_descriptor(output))),
      m_plain(options.run_loopback && !options.quiet && !m_screen_on_terminal),
      m_log(open_log(options, m_clock, context.ending)), m_line(open_the_line(options, context.ending)),
      m_screen(screen_for(options, output, m_plain, context.ending)), m_console(*m_screen),
      m_display(bus::rx_display(options.rx_view)), m_keyboard(keyboard_for(options)),
      m_operator(m_console, m_screen_on_terminal && ::isatty(2)),
      m_reasons(m_clock, options.burn_in(), [this](const std::string& reason) {
          if (!m_options.quiet) m_operator.tell(m_options.lines.front() + ": " + reason);
      })
{
    const std::string& line = options.lines.front();
    if (m_log) m_log->keep(log_heading(line, m_started, options), log_start_format(options)); // the line is open
    if (!m_line.announcement.empty()) {
        say(m_line.announcement);
        // What the operator must be told stays on a terminal's screen too, on its last row.
        if (m_screen_on_terminal) m_console.set_footer("scopetest: " + terminal_safe(m_line.announcement));
    }
    m_console.standard_input().set_line_end(options.tx_end);
    if (!options.run_loopback && ::isatty(0)) {
        m_terminal.emplace(0);
        if (m_context.signals) m_context.signals->on_continue([this] { m_terminal->reapply(); });
    }
    if (options.burn_in()) {
        m_burn_in.emplace(options, m_clock, m_context.ending);
        if (m_output.takes_checkpoints()) m_burn_in->on_checkpoint([this] { m_output.checkpoint(entry(false, 0)); });
        if (m_context.slot) {
            m_progress = &m_context.slot->progress; // the rack shows it
        } else if (auto mode = progress_mode(options, m_screen_on_terminal)) {
            m_progress = &m_own_progress;
            m_shown = show_progress(*mode, options, {{options.label.empty() ? line : options.label, m_progress}});
        }
    }
    if (options.run_loopback) m_trouble.emplace(m_context.ending, options.burn_in());
}

Run::~Run()
{
    if (m_context.signals) m_context.signals->on_continue({});
}

int Run::go()
{
    RunObservers observers({m_operator, m_reasons, m_trouble ? &*m_trouble : nullptr, m_progress,
                            m_burn_in ? static_cast<scopetest::LoopbackObserver&>(*m_burn_in) : m_records});
    run_program(observers);
    if (m_context.signals) m_context.signals->disarm(); // what is left writes, and ends at a signal
    m_shown.reset();                                    // the status line cleared before what the run says at its end
    if (m_trouble && m_trouble->error()) say(m_options.lines.front() + ": " + *m_trouble->error());
    if (m_context.signals) m_context.signals->on_continue({});
    m_terminal.reset();
    return finish();
}

void Run::run_program(RunObservers& observers)
{
    ObserverScope observing(&observers);
    pc::Machine machine(
        {m_clock, m_context.ending, m_console, *m_keyboard, std::move(m_line.line), m_log.get(), m_options.divisor,
         [&observers](const pc::line::LineNotice& notice) { observers.note(notice); }, m_display.get()});
    observers.watch(&machine.link(), &machine.board().uart());
    {
        ProgramGuard guard(machine, m_console, !m_plain);
        try {
            if (m_options.run_loopback) scopetest::loopback_main();
            else scopetest::main();
        } catch (const pc::RunEnded&) {
        }
    }
    m_line_errors = machine.link().read_line_errors(m_clock.now());
    observers.watch(nullptr, nullptr);
}

// The line's entry: a burn-in's counts so far, or at its `last` (cut short
// by `signal`, if not 0), or a loopback's tests.
nlohmann::json Run::entry(bool last, int signal) const
{
    const std::string& line = m_options.lines.front();
    const std::optional<std::string> error = m_trouble ? m_trouble->error() : std::nullopt;
    std::optional<BurnInEnd> end;
    if (m_burn_in && last) end = signal ? BurnInEnd::signal : m_burn_in->end();
    nlohmann::json entry =
        m_burn_in ? burn_in_entry(line, m_options.loopback_speed(), m_started, now_text(), m_options,
                                  {m_burn_in->counts(), m_burn_in->elapsed(), end}, error)
                  : tested_entry(line, m_options.loopback_speed(), m_started, now_text(), m_records, error);
    if (m_line_errors) entry["line_errors"] = line_errors_entry(*m_line_errors);
    return labelled(std::move(entry), m_options.label);
}

int Run::finish()
{
    const pc::Ending& ending = m_context.ending;
    RunOutcome outcome{.ended = ending.posted() && !ending.signal_number() ? ending.status() : -1,
                       .signal = ending.signal_number(),
                       .failed = m_burn_in ? m_burn_in->failed() : m_options.run_loopback && m_records.failed()};
    if (m_log) {
        m_log->flush();
        if (m_log->failed()) {
            std::fprintf(stderr, "scopetest: log %s: %s\n", m_options.log_path.c_str(), m_log->error().c_str());
            outcome.log_failed = true;
        }
    }
    // A loopback cut short by a signal has nothing to tell; a burn-in tells
    // what it did until then.
    if (!m_options.run_loopback || (outcome.signal && !m_burn_in)) return exit_status_of(outcome);
    nlohmann::json last = entry(true, outcome.signal);
    if (m_burn_in && !m_options.quiet && m_output.shows_summary()) {
        const std::string summary = burn_in_summary({{last, static_cast<double>(m_burn_in->elapsed()) / 1e9}});
        pc::write_all(m_output.summary_descriptor(), summary.data(), summary.size(), pc::watch(ending));
    }
    outcome.report_failed = !m_output.finish(std::move(last), m_burn_in.has_value(), outcome.signal);
    outcome.signal = ending.signal_number(); // one that came while the reports were written
    return exit_status_of(outcome);
}

} // namespace app
