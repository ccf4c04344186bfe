#include "app/rack/many_lines.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/process/signals.h"
#include "app/progress/progress_thread.h"
#include "app/rack/line_label.h"
#include "app/rack/run_pool.h"
#include "app/reports/report.h"
#include "app/reports/report_target.h"
#include "app/reports/summary.h"
#include "app/results/burn_in.h"
#include "app/run/run_slot.h"
#include "app/run/session.h"
#include "app/settings/exit_status.h"
#include "app/text/terminal_text.h"
#include "pc/blocking_write.h"
#include "pc/ending.h"
#include "pc/error.h"
#include "pc/fd.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// What a rack's descriptor table holds room for: a few a line, and the
// process's own.
constexpr std::size_t kDescriptorsALine = 4, kDescriptorsBeside = 32;

// One line's run: its options, its ending, its slot, and what the rack has
// taken from it so far.
struct LineRun {
    LineRun(SlotNews& rack, std::size_t index, bool wants_entries) : slot(rack, index, wants_entries) {}
    std::string line;
    Options own;       // the options of its run
    pc::Ending ending; // its own: a signal posts it, the run unwinds
    RunSlot slot;      // its entries and counts, for the rack
    bool started = false;
    std::size_t pooled = 0;  // its place in the pool of runs
    nlohmann::json entry;    // the last it handed over, or null while none came
    bool ended = false;      // its last entry has come: the run is over
    bool fresh = false;      // an entry came since the rack's last checkpoint
    std::string start_error; // why it could not be started, if so
    Clock::time_point began;
    Clock::time_point ended_at;
};

// What every run's options share: the rack's, with no lines, no reports of
// their own (the rack writes them), no screen.
Options shared_options(const Options& options)
{
    Options shared = options;
    shared.lines.clear();
    shared.rack.clear();
    shared.quiet = true;
    shared.reports.clear();
    return shared;
}

// The options of the run of line `i`: the shared ones, its line, its label
// and speed from the rack file.
Options run_options(const Options& shared, const Options& options, std::size_t i)
{
    Options one = shared;
    one.lines = {options.lines[i]};
    if (i < options.rack.size()) one.take_rack_entry(options.rack[i]);
    if (!options.log_path.empty()) one.log_path = line_log_path(options, i);
    if (!options.capture_path.empty()) one.capture_path = line_capture_path(options, i);
    return one;
}

std::string now_text()
{
    return iso_time(std::chrono::system_clock::now());
}

nlohmann::json line_error_entry(const LineRun& run, const std::string& started, const std::string& why)
{
    return labelled(error_entry(run.line, run.own.loopback_speed(), started, now_text(), why), run.own.label);
}

// A line's run, on a stack of its own in the pool (app/rack/run_pool). The
// program's globals are the run's, so each run has its own port, ring and
// machine, as a process would. Whatever ends the run, its slot says it has
// ended, so the rack sees its end; a run that could not even begin hands
// over an entry saying why.
void run_line(LineRun& run, const std::string& started)
{
    std::string error;
    try {
        const int status = run_session(run.own, {run.ending, nullptr, &run.slot});
        const bool untested = status < 128 && (status == kUsage || (status & kUntested));
        run.slot.progress.end(untested ? LineProgress::State::error : LineProgress::State::ended);
        run.slot.close();
        return;
    } catch (const pc::SystemError& e) {
        error = e.what();
    } catch (const std::system_error& e) {
        error = "cannot start a thread: " + e.code().message(); // a process limit, ulimit -u
    } catch (const std::exception& e) {
        error = std::string("internal error: ") + e.what();
    }
    say(run.line + ": " + error);
    run.slot.progress.end(LineProgress::State::error);
    run.slot.put(line_error_entry(run, started, error), true);
}

// Reads the signals waiting on the signal descriptor, and posts the first
// ending one to `ending`; whether one has come, now or before.
bool read_signals(int signals, pc::Ending& ending)
{
    pollfd ready{signals, POLLIN, 0};
    signalfd_siginfo info{};
    while (::poll(&ready, 1, 0) > 0 && ::read(signals, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo != SIGCONT) ending.post_signal(static_cast<int>(info.ssi_signo));
    }
    return ending.signal_number() != 0;
}

// A rack's checkpoint: each run's last word, or for a run that has said
// nothing yet (its line still being opened), a burn-in that has done nothing.
nlohmann::json checkpoint_of(const std::deque<LineRun>& runs, const std::string& started)
{
    nlohmann::json entries = nlohmann::json::array();
    for (const LineRun& run : runs) {
        if (!run.entry.is_null()) entries.push_back(run.entry);
        else if (!run.start_error.empty()) entries.push_back(line_error_entry(run, started, run.start_error));
        else
            entries.push_back(labelled(burn_in_entry(run.line, run.own.loopback_speed(), started, now_text(), run.own,
                                                     {BurnInCounts{}, 0, std::nullopt}),
                                       run.own.label));
    }
    return burn_in_checkpoint(std::move(entries));
}

// The rack: its signals, its reports, its lines' runs on the pool, and the
// one wake-up every run's slot rings.
class Rack {
public:
    explicit Rack(const Options& options) : m_options(options) {}
    int run();

private:
    std::optional<int> open();
    void make_runs();
    int gather(RunPool& pool);
    void take_news();
    std::optional<Clock::time_point> checkpoint_due() const;
    void tell_every_run(int signal_number, RunPool& pool);
    int finish(int signal_number);

    const Options& m_options;
    pc::Fd m_signals;
    pc::Ending m_ending; // the rack's own, posted the first signal
    pc::EndWatch m_until{-1, [this] { return read_signals(m_signals.get(), m_ending); }};
    std::optional<Reports> m_reports;
    const std::string m_started = now_text();
    bool wants_entries() const;

    SlotNews m_news; // which runs' slots have something new
    std::deque<LineRun> m_runs;
    std::vector<RunPool::Body> m_bodies;
    Clock::time_point m_checkpointed = Clock::now();
};

int Rack::run()
{
    if (std::optional<int> cannot = open()) return *cannot;
    make_runs();
    // A rack shows no screens: a terminal on standard error takes a status line.
    std::unique_ptr<ProgressThread> shown;
    if (auto mode = progress_mode(m_options, false)) {
        std::vector<ProgressDisplay::Line> lines;
        for (std::size_t i = 0; i < m_runs.size(); ++i)
            lines.push_back({line_label(m_options, i), &m_runs[i].slot.progress});
        shown = show_progress(*mode, m_options, std::move(lines)); // before the runs write to standard error
    }
    // All the runs start together, on a thread for each processor. When
    // none could be started, no run touches its own: they are told here.
    RunPool pool(std::move(m_bodies), pool_threads(m_runs.size()));
    for (LineRun& run : m_runs) {
        if (!run.started || pool.started()) continue;
        run.started = false;
        run.start_error = pool.start_error();
        run.slot.progress.end(LineProgress::State::error);
        run.ended_at = run.began;
        say(run.line + ": " + run.start_error);
    }
    const int signal_number = gather(pool);
    pool.join();
    shown.reset(); // every run has ended: the status line cleared before the summary
    return finish(signal_number);
}

// The ending signals, the lines' log folder and the reports: what the
// command line names that cannot be had is found before any line is
// touched. The exit status where the rack cannot begin.
std::optional<int> Rack::open()
{
    // The ending signals wait until this process reads them, here; its
    // runs' threads keep them blocked, and are told by their endings. It
    // reads them with no thread of its own, so that no thread it could fail
    // to start stands between a rack and its summary.
    SignalWatcher::take_over_signals();
    sigset_t watched = SignalWatcher::ending_signals();
    sigaddset(&watched, SIGCONT);
    m_signals = pc::Fd(::signalfd(-1, &watched, SFD_CLOEXEC));
    if (!m_signals.valid()) {
        std::fprintf(stderr, "scopetest: signalfd: %s\n", std::strerror(errno));
        return kUntested;
    }
    m_until.descriptor = m_signals.get();
    // The lines' descriptors (a line, its log and capture, a lock) in the
    // table before the runs' threads make them: grown while they run, it
    // would stop every thread that makes one for a grace period each time.
    pc::reserve_descriptors(m_signals.get(), kDescriptorsBeside + kDescriptorsALine * m_options.lines.size());
    // The lines' logs and captures go into folders, made if they are not there.
    for (const auto& [option, folder] :
         {std::pair{"--log", m_options.log_path}, {"--capture", m_options.capture_path}}) {
        if (!folder.empty() && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "scopetest: %s %s: %s\n", option, folder.c_str(), std::strerror(errno));
            return kUsage;
        }
    }
    try {
        m_reports.emplace(m_options, m_until, m_ending);
    } catch (const pc::RunEnded&) {
        return m_ending.status(); // a signal while a report's FIFO waited for its reader
    } catch (const pc::SystemError& e) {
        std::fprintf(stderr, "scopetest: %s\n", e.what());
        return kUsage; // a report that cannot be opened: nothing was opened
    }
    return std::nullopt;
}

void Rack::make_runs()
{
    const Options shared = shared_options(m_options);
    for (std::size_t i = 0; i < m_options.lines.size(); ++i) {
        LineRun& run = m_runs.emplace_back(m_news, i, wants_entries()); // never moved: each run's thread holds its own
        run.line = m_options.lines[i];
        run.own = run_options(shared, m_options, i);
        run.began = Clock::now();
        run.pooled = m_bodies.size();
        run.started = true;
        m_bodies.push_back([&run, this] { run_line(run, m_started); });
    }
}

// What the runs' slots hold that is new: an entry for the rack's
// checkpoints and its end.
void Rack::take_news()
{
    for (std::size_t i : m_news.take()) {
        LineRun& run = m_runs[i];
        if (run.ended || !run.started) continue;
        std::optional<RunSlot::Taken> taken = run.slot.take();
        if (!taken) continue; // told twice, taken at the first
        if (!taken->entry.is_null()) {
            run.entry = std::move(taken->entry);
            run.fresh = true;
        }
        if (taken->last) {
            run.ended = true;
            run.ended_at = Clock::now();
        }
    }
}

// Whether the rack shows or reports its lines' entries: a quiet rack with
// no reports needs only their verdicts.
bool Rack::wants_entries() const
{
    return !m_options.quiet || !m_reports->empty();
}

// When the rack's next checkpoint is due, where the runs' checkpoints have
// brought news: kCheckpointEvery after its last (or the start) once every
// run still going has sent its own, or twice that for a run that has not
// (one whose line is still being opened).
std::optional<Clock::time_point> Rack::checkpoint_due() const
{
    if (!m_options.burn_in() || !m_reports->take_checkpoints()) return std::nullopt;
    bool news = false, all = true;
    for (const LineRun& run : m_runs) {
        news = news || run.fresh;
        all = all && (run.fresh || run.ended || !run.started);
    }
    if (!news) return std::nullopt;
    const auto every = std::chrono::nanoseconds(kCheckpointEvery);
    return m_checkpointed + (all ? every : 2 * every);
}

void Rack::tell_every_run(int signal_number, RunPool& pool)
{
    for (LineRun& run : m_runs) {
        if (!run.started) continue;
        run.ending.post_signal(signal_number);
        pool.interrupt(run.pooled); // a wait it is in gives up
    }
}

// Waits for every run to end, on the runs' one wake-up and the signal
// descriptor. The first ending signal that comes meanwhile tells every run
// to stop (a burn-in's run then hands over its entry of what it did);
// returns it, or 0.
int Rack::gather(RunPool& pool)
{
    int first_signal = 0;
    auto open = [this] { return std::ranges::any_of(m_runs, [](const LineRun& r) { return r.started && !r.ended; }); };
    while (open()) {
        int timeout_ms = -1;
        if (auto due = checkpoint_due()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
            timeout_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        pollfd ready[2] = {{m_news.fd(), POLLIN, 0}, {m_signals.get(), POLLIN, 0}};
        if (::poll(ready, 2, timeout_ms) < 0) continue;
        if (ready[0].revents) take_news();
        if (auto due = checkpoint_due(); due && Clock::now() >= *due) {
            m_reports->checkpoint(checkpoint_of(m_runs, m_started));
            m_checkpointed = Clock::now();
            for (LineRun& run : m_runs) run.fresh = false;
        }
        if (!ready[1].revents || first_signal != 0 || !read_signals(m_signals.get(), m_ending)) continue;
        first_signal = m_ending.signal_number();
        tell_every_run(first_signal, pool);
    }
    return first_signal;
}

// The summary rows and the reports of what the lines came to. A single
// loopback cut short by a signal has nothing to tell; a burn-in tells what
// it did until then.
int Rack::finish(int signal_number)
{
    if (signal_number && !m_options.burn_in()) return exit_status_of({.signal = signal_number});
    nlohmann::json entries = nlohmann::json::array();
    for (LineRun& run : m_runs) {
        if (run.ended && !run.entry.is_null()) entries.push_back(std::move(run.entry));
        else
            entries.push_back(
                line_error_entry(run, m_started, run.start_error.empty() ? "ended without a word" : run.start_error));
    }
    RunOutcome outcome{.signal = signal_number};
    for (const auto& entry : entries) {
        outcome.failed |= entry["verdict"] == "FAIL";
        outcome.untested |= entry["verdict"] == "ERROR";
    }
    if (!wants_entries()) return exit_status_of(outcome);
    nlohmann::json document =
        m_options.burn_in() ? burn_in_document(std::move(entries), signal_number) : report_document(std::move(entries));
    if (!m_options.quiet) {
        std::vector<SummaryRow> rows;
        for (std::size_t i = 0; i < m_runs.size(); ++i)
            rows.push_back(
                {document["lines"][i], std::chrono::duration<double>(m_runs[i].ended_at - m_runs[i].began).count()});
        const std::string summary = m_options.burn_in() ? burn_in_summary(rows) : loopback_summary(rows);
        pc::write_all(m_reports->on_standard_output() ? 2 : 1, summary.data(), summary.size(), m_until);
    }
    outcome.report_failed = !m_reports->write(document);
    outcome.signal = m_ending.signal_number(); // one that came while the reports were written
    return exit_status_of(outcome);
}

} // namespace

int run_many_lines(const Options& options)
{
    return Rack(options).run();
}

} // namespace app
