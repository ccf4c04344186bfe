#include "app/run/run.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/reports/monitor_report.h"
#include "app/reports/report.h"
#include "app/reports/summary.h"
#include "app/run/busy_holders.h"
#include "app/run/permission_hint.h"
#include "app/run/tap.h"
#include "app/run/terminal_mode.h"
#include "app/settings/exit_status.h"
#include "app/text/terminal_text.h"
#include "bus/rtu_log.h"
#include "console/program.h"
#include "pc/blocking_write.h"
#include "pc/error.h"
#include "pc/line/listen_only.h"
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

// No keys at all, and no end of them: a monitor with no terminal to type on.
class NoKeys final : public pc::Keyboard {
public:
    void take(pc::Nanoseconds, bool, pc::Console&) override {}
};

// The keys of a loopback run without an operator: one that ends the
// report's closing wait; of a burn-in, one for every loopback; of a
// monitor, the terminal's (a key ends it) or none (Wireshark's has none).
std::unique_ptr<pc::Keyboard> keyboard_for(const Options& options)
{
    if (options.burn_in()) return std::make_unique<EndlessKeys>();
    if (options.run_loopback) return std::make_unique<pc::ScriptedKeyboard>("\r");
    if ((options.monitor || options.tap()) && (options.extcap || !::isatty(0))) return std::make_unique<NoKeys>();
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

std::int64_t wall_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The settings the line starts with: the preset speed, else the program's own, 8N1.
pc::LineFormat log_start_format(const Options& options)
{
    return pc::LineFormat{options.loopback_speed()};
}

// What a traffic log is of: when it began, the line (and its label, in a
// rack file; a tap's two, with their marks), its speed, the program.
std::string log_heading(const std::string& line, const std::string& started, const Options& options)
{
    // A line's name and label are the user's bytes, terminal-safe.
    std::string heading = "started " + started;
    heading += options.tap() ? ", device " + terminal_safe(line) + " (dev), application " +
                                   terminal_safe(options.tap_line) + " (app)"
                             : ", line " + terminal_safe(line);
    if (!options.label.empty() && options.label != line) heading += ", label " + terminal_safe(options.label);
    return heading + ", " + pc::format_text(log_start_format(options)) + ", " + kVersion;
}

// The log, opened before the line: a file that cannot be written is the
// command line's error.
std::unique_ptr<pc::TrafficLog> open_log(const Options& options, const pc::Clock& clock, const pc::Ending& ending)
{
    if (options.log_path.empty()) return nullptr;
    try {
        // Modbus RTU traffic, as the RTU view or a monitor shows it: a frame a line.
        const bool frames = options.rx_view == bus::RxView::Rtu || options.monitor || options.tap();
        auto log = std::make_unique<pc::TrafficLog>(
            options.log_path, clock.now(), ending,
            [&options] {
                std::fprintf(stderr, "scopetest: log %s: waiting for a program to read it\n", options.log_path.c_str());
            },
            frames ? bus::kRtuFrameLines : pc::TrafficLog::kBursts);
        if (options.tap()) log->mark_ports("dev", "app");
        return log;
    } catch (const pc::SystemError& e) {
        if (e.error_number() == 0) throw RunError(kUsage, e.what());
        throw RunError(kUsage, pc::SystemError("--log", options.log_path, e.error_number()).what());
    }
}

// The capture, opened before the line: a file that cannot be written is
// the command line's error. What stops it later is told and ends nothing;
// but Wireshark's capture is the run's whole work: its reader going away
// ends the run as it asks (without a word, which Wireshark would show as
// an error), and any other failure ends it as one.
std::unique_ptr<bus::Capture> open_capture(const Options& options, const pc::Clock& clock, pc::Ending& ending)
{
    if (options.capture_path.empty()) return nullptr;
    const std::string& name = options.label.empty() ? options.lines.front() : options.label;
    try {
        return std::make_unique<bus::Capture>(
            options.capture_path, name, clock.now(), wall_now_ns(), ending,
            [&options, &ending](int error) {
                if (options.extcap && error == EPIPE) {
                    ending.post(kPassed);
                    return;
                }
                std::fprintf(stderr, "scopetest: capture %s: stopped: %s\n", options.capture_path.c_str(),
                             std::strerror(error));
                if (options.extcap) ending.post(kUntested);
            },
            [&options] {
                if (!options.extcap) // Wireshark opens its FIFO as it starts the capture
                    std::fprintf(stderr, "scopetest: capture %s: waiting for a program to read it\n",
                                 options.capture_path.c_str());
            });
    } catch (const pc::SystemError& e) {
        if (e.error_number() == 0) throw RunError(kUsage, e.what());
        throw RunError(kUsage, pc::SystemError("--capture", options.capture_path, e.error_number()).what());
    }
}

// The traffic's sink: those of the log, the capture and the monitor there are.
std::unique_ptr<pc::TrafficSink> traffic_of(std::initializer_list<pc::TrafficSink*> each)
{
    std::vector<pc::TrafficSink*> sinks;
    for (pc::TrafficSink* sink : each) {
        if (sink) sinks.push_back(sink);
    }
    return std::make_unique<pc::TrafficSinks>(std::move(sinks));
}

// A monitor's watch, or a tap's: the master's frames as they came in on
// the application's side, the slave's as they came from the device.
std::unique_ptr<bus::BusWatch> watch_for(const Options& options, pc::Nanoseconds origin, bus::BusWatch::Show show)
{
    using enum pc::ComPort;
    using Direction = pc::TrafficSink::Direction;
    if (options.monitor)
        return std::make_unique<bus::BusWatch>(origin, bus::Side::unknown, bus::Side::unknown, std::move(show));
    if (!options.tap()) return nullptr;
    return std::make_unique<bus::BusWatch>(origin,
                                           std::vector<bus::Heard>{{com2, Direction::In, bus::Side::master, "app>dev"},
                                                                   {com1, Direction::In, bus::Side::slave, "dev>app"}},
                                           std::move(show));
}

// A line (`option` gave it): one that names none is the command line's
// error; a line that cannot be had is not tested.
pc::line::OpenedLine open_the_line(const std::string& line, const char* option, const Options& options,
                                   const pc::Ending& ending)
{
    pc::line::LineAddress address;
    try {
        address = pc::line::parse_line_address(line, scopetest::FRAME_SIZE);
    } catch (const pc::line::BadLineAddress& e) {
        throw RunError(kUsage, std::string(option) + " " + line + ": " + e.what());
    }
    pc::line::Tell wait_and_tell;
    if (options.wait) wait_and_tell = [](const std::string& news) { say(news); };
    try {
        // A tap follows what the far ends set where a line can tell it.
        pc::line::OpenedLine opened = pc::line::open_line(address, ending, wait_and_tell, options.tap());
        if (options.monitor) opened.line = std::make_unique<pc::line::ListenOnlyLine>(std::move(opened.line));
        return opened;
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
      m_log(open_log(options, m_clock, context.ending)), m_capture(open_capture(options, m_clock, context.ending)),
      m_watch(watch_for(options, m_clock.now(), [this](const std::string& text) { m_console.print(text); })),
      m_traffic(traffic_of({m_log.get(), m_capture.get(), m_watch.get()})),
      m_line(open_the_line(options.lines.front(), "--line", options, context.ending)),
      m_app_line(options.tap() ? open_the_line(options.tap_line, "--tap", options, context.ending)
                               : pc::line::OpenedLine{}),
      m_screen(screen_for(options, output, m_plain, context.ending)), m_console(*m_screen),
      m_display(bus::rx_display(options.rx_view, bus::Stamper(options.stamps, m_clock.now(), wall_now_ns()))),
      m_keyboard(keyboard_for(options)), m_operator(m_console, m_screen_on_terminal && ::isatty(2)),
      m_reasons(m_clock, options.burn_in(), [this](const std::string& reason) {
          if (!m_options.quiet) m_operator.tell(m_options.lines.front() + ": " + reason);
      })
{
    const std::string& line = options.lines.front();
    if (m_log) m_log->keep(log_heading(line, m_started, options), log_start_format(options)); // the line is open
    if (m_capture && options.tap()) m_capture->hear_com2(options.tap_line);
    if (m_capture && options.monitor) m_capture->listen_only();
    if (m_capture) m_capture->keep();
    // A tap's two lines say which side each is.
    std::string footer;
    for (auto [opened, side] : {std::pair{&m_line, "device side: "}, std::pair{&m_app_line, "application side: "}}) {
        if (opened->announcement.empty()) continue;
        const std::string told = (options.tap() ? side : std::string()) + opened->announcement;
        say(told);
        footer += (footer.empty() ? "scopetest: " : "; scopetest: ") + terminal_safe(told);
    }
    // What the operator must be told stays on a terminal's screen too, on its last row.
    if (m_screen_on_terminal && !footer.empty()) m_console.set_footer(footer);
    m_console.standard_input().set_line_end(options.tx_end);
    if (!options.run_loopback && !options.extcap && ::isatty(0)) {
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
    pc::SerialLink::NoticeSink notices = [&observers](const pc::line::LineNotice& notice) { observers.note(notice); };
    // A tap's lines tell which side they are.
    const auto told_as = [this](std::string side) {
        return [this, side](const pc::line::LineNotice& notice) { m_operator.tell(side + notice.text); };
    };
    if (m_options.tap()) notices = told_as("device side: ");
    pc::Machine machine({m_clock, m_context.ending, m_console, *m_keyboard, std::move(m_line.line), m_traffic.get(),
                         m_options.divisor, std::move(notices), m_display.get(), std::move(m_app_line.line),
                         told_as("application side: ")});
    observers.watch(&machine.link(), &machine.board().uart());
    {
        ProgramGuard guard(machine, m_console, !m_plain);
        try {
            if (m_options.monitor) watch_the_bus(machine);
            else if (m_options.tap()) tap_the_lines(machine);
            else if (m_options.terminal)
                type_at_the_line(machine, {terminal_safe(m_options.lines.front()), m_options.loopback_speed(),
                                           m_options.tx_end_given, m_options.tx_end});
            else if (m_options.run_loopback) scopetest::loopback_main();
            else scopetest::main();
        } catch (const pc::RunEnded&) {
        }
    }
    m_line_errors = machine.link().read_line_errors(m_clock.now());
    if (m_options.tap()) {
        machine.link(pc::ComPort::com2).read_line_errors(m_clock.now()); // to the log
        m_tapped[0] = machine.link(pc::ComPort::com1).bytes_sent();
        m_tapped[1] = machine.link(pc::ComPort::com2).bytes_sent();
    }
    if (m_capture) m_capture->finish();
    if (m_watch) m_watch->finish();
    observers.watch(nullptr, nullptr);
}

// A monitor's foreground, in the program's place: the UART set to the
// speed asked for, 8N1, its interrupts off, nothing ever sent; the bus's
// frames come to the watch as the machine takes them, and are shown as
// they end. A key ends it (on a terminal), --for, or a signal.
void Run::watch_the_bus(pc::Machine& machine)
{
    constexpr std::uint16_t lcr = pc::kCom1Base + pc::uart::LCR;
    const std::uint16_t divisor = m_options.loopback_divisor();
    machine.outportb(lcr, pc::uart::LCR_DLAB | 0x03);
    machine.outportb(pc::kCom1Base + pc::uart::DLL, divisor & 0xFF);
    machine.outportb(pc::kCom1Base + pc::uart::DLM, divisor >> 8);
    machine.outportb(lcr, 0x03);
    m_console.print("\nListening to " + terminal_safe(m_options.lines.front()) + " at " +
                    std::to_string(m_options.loopback_speed()) + " bps, never sending" +
                    (m_terminal ? "; any key ends it" : ""));
    m_watch_began = m_clock.now();
    const pc::Nanoseconds until =
        m_options.for_seconds ? m_watch_began + m_options.for_seconds * pc::kSecond : pc::kNever;
    machine.wait_until([&] { return m_console.key_waiting() || m_clock.now() >= until; }, until, true);
    if (m_console.key_waiting()) m_console.take_key();
}

// A tap's foreground, in the program's place (app/run/tap.h): the two
// lines joined at the speed asked for; the frames each side sends come to
// the watch as the machine takes them, and are shown as they end. A key
// ends it (on a terminal), --for, or a signal.
void Run::tap_the_lines(pc::Machine& machine)
{
    m_console.print("\nTapping " + terminal_safe(m_options.lines.front()) + " (the device's side) and " +
                    terminal_safe(m_options.tap_line) + " (the application's) at " +
                    std::to_string(m_options.loopback_speed()) + " bps" + (m_terminal ? "; any key ends it" : ""));
    m_watch_began = m_clock.now();
    const pc::Nanoseconds until =
        m_options.for_seconds ? m_watch_began + m_options.for_seconds * pc::kSecond : pc::kNever;
    m_final_speed = m_options.loopback_speed();
    Tap tap(machine, m_options.loopback_divisor(), [this](pc::ComPort by, const pc::LineFormat& format, bool taken) {
        const std::string set = std::string(by == pc::ComPort::com1 ? "device" : "application") +
                                " side: its far end set " + pc::format_text(format);
        if (!taken) {
            m_operator.tell(set +
                            ", a speed the UART cannot have (115200 bps divided by a whole number); both "
                            "sides stay at " +
                            std::to_string(m_final_speed) + " bps");
            return;
        }
        m_operator.tell(set + "; both sides follow");
        ++m_speed_changes;
        m_final_speed = format.speed_bps;
    });
    tap.run([&] { return m_console.key_waiting(); }, until);
    if (m_console.key_waiting()) m_console.take_key();
}

// The line's entry: a burn-in's counts so far, or at its `last` (cut short
// by `signal`, if not 0), or a loopback's tests.
nlohmann::json Run::entry(bool last, int signal) const
{
    const std::string& line = m_options.lines.front();
    std::optional<BurnInEnd> end;
    if (m_burn_in && last) end = signal ? BurnInEnd::signal : m_burn_in->end();
    nlohmann::json entry =
        m_burn_in ? burn_in_entry(line, m_options.loopback_speed(), m_started, now_text(), m_options,
                                  {m_burn_in->counts_so_far(), m_burn_in->elapsed(), end}, error())
                  : tested_entry(line, m_options.loopback_speed(), m_started, now_text(), m_records, error());
    if (m_line_errors) entry["line_errors"] = line_errors_entry(*m_line_errors);
    return labelled(std::move(entry), m_options.label);
}

// The line's trouble that ended the run, if any.
std::optional<std::string> Run::error() const
{
    return m_trouble ? m_trouble->error() : std::nullopt;
}

// A monitor's summary, and its report; whether that was written whole.
bool Run::tell_the_watch()
{
    const MonitorRun run{m_options.lines.front(),
                         m_options.label,
                         m_options.loopback_speed(),
                         m_started,
                         now_text(),
                         static_cast<double>(m_clock.now() - m_watch_began) / 1e9,
                         m_options.tap_line,
                         m_tapped[0],
                         m_tapped[1],
                         m_speed_changes,
                         m_final_speed};
    const bus::BusCounts& counts = m_watch->monitor().counts();
    if (!m_options.quiet) {
        const std::string summary = monitor_summary(counts, run);
        pc::write_all(m_output.summary_descriptor(), summary.data(), summary.size(), pc::watch(m_context.ending));
    }
    return m_output.write(monitor_document(counts, run, m_context.ending.signal_number()));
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
    if (m_watch) {
        outcome.report_failed = !tell_the_watch();
        outcome.signal = ending.signal_number();
        return exit_status_of(outcome);
    }
    // A loopback cut short by a signal has nothing to tell; a burn-in tells
    // what it did until then.
    if (!m_options.run_loopback || (outcome.signal && !m_burn_in)) return exit_status_of(outcome);
    if (m_burn_in) m_burn_in->end_test_under_way(); // a signal's, or the line's trouble's
    nlohmann::json last = m_burn_in || m_output.wants_entry()
                              ? entry(true, outcome.signal)
                              : nlohmann::json{{"verdict", tested_verdict(m_records, error())}};
    if (m_burn_in && !m_options.quiet && m_output.shows_summary()) {
        const std::string summary = burn_in_summary({{last, static_cast<double>(m_burn_in->elapsed()) / 1e9}});
        pc::write_all(m_output.summary_descriptor(), summary.data(), summary.size(), pc::watch(ending));
    }
    outcome.report_failed = !m_output.finish(std::move(last), m_burn_in.has_value(), outcome.signal);
    outcome.signal = ending.signal_number(); // one that came while the reports were written
    return exit_status_of(outcome);
}

} // namespace app
