#include "app/rack/many_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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
#include "app/run/session.h"
#include "app/settings/exit_status.h"
#include "app/settings/rack_hand_off.h"
#include "pc/blocking_write.h"
#include "pc/ending.h"
#include "pc/error.h"
#include "pc/fd.h"
#include "pc/output_file.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// One line's run: its thread, its ending, and what it has written so far.
struct LineRun {
    std::string line;
    Options own;       // the options of its run
    pc::Ending ending; // its own: a signal posts it, the run unwinds
    bool started = false;
    std::size_t pooled = 0;  // its place in the pool of runs
    pc::Fd report;           // the read end of its pipe: a burn-in's checkpoints, a JSON document a line
    RackHandOff hand_off;    // its last document, handed over before its pipe ends
    pc::Fd report_write;     // the write end, the run's, closed by it at its end
    nlohmann::json document; // the last whole one, or null while none came
    std::string partial;     // what has come of the next
    bool fresh = false;      // a document came since the rack's last checkpoint
    std::string start_error; // why it could not be started, if so
    LineProgress progress;   // a burn-in's counts as they come, for the rack's progress
    int status = 0;
    Clock::time_point began;
    Clock::time_point ended;
};

// What every run's options share: the rack's, with no lines, its report
// to its pipe (once made), no screen.
Options shared_options(const Options& options)
{
    Options shared = options;
    shared.lines.clear();
    shared.rack.clear();
    shared.quiet = true;
    shared.reports = {ReportRequest{ReportFormat::json, "", -1}};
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
    return one;
}

// A line's run, on a stack of its own in the pool (app/rack/run_pool). The
// program's globals are the run's, so each run has its own port, ring and
// machine, as a process would. Whatever ends the run, its pipe is closed,
// so the rack sees its end; a run that could not even begin writes an
// entry saying why.
void run_line(LineRun& run)
{
    std::string error;
    try {
        run.status = run_session(run.own, run.ending, nullptr, &run.progress);
        const bool untested = run.status == kUsage || run.status == kUntested || run.status == with_untested(kFailed);
        run.progress.end(untested ? LineProgress::State::error : LineProgress::State::ended);
        run.report_write.reset();
        return;
    } catch (const pc::SystemError& e) {
        error = e.what();
    } catch (const std::system_error& e) {
        error = "cannot start a thread: " + e.code().message(); // a process limit, ulimit -u
    } catch (const std::exception& e) {
        error = std::string("internal error: ") + e.what();
    }
    std::fprintf(stderr, "scopetest: %s: %s\n", run.line.c_str(), error.c_str());
    const std::string now = iso_time(std::chrono::system_clock::now());
    std::string entry =
        report_document(nlohmann::json::array({labelled(
                            error_entry(run.line, run.own.loopback_speed(), now, now, error), run.own.label)}))
            .dump() +
        "\n";
    pc::write_all(run.report_write.get(), entry.data(), entry.size(), nullptr);
    run.status = kUntested;
    run.progress.end(LineProgress::State::error);
    run.report_write.reset();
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

// A run that could not be started, and why: its pipe closed, its line
// shown in error, no time taken.
void not_started(LineRun& run, std::string why)
{
    run.started = false;
    run.start_error = std::move(why);
    run.report = pc::Fd();
    run.report_write = pc::Fd();
    run.progress.end(LineProgress::State::error);
    run.ended = run.began;
}

// A run's document as its text came, or null when it is not one whole.
nlohmann::json document_from(const std::string& text)
{
    auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.contains("lines") || document["lines"].size() != 1) return nullptr;
    return document;
}

// Reads what is there, keeping the last whole document (read as it comes,
// while the other runs go on, not all at the end); closes the descriptor at
// its end, and takes the document the run handed over before it. True when
// a new document came.
bool drain(LineRun& run)
{
    char buffer[4096];
    ssize_t n = pc::read_some(run.report.get(), buffer, sizeof buffer);
    if (n > 0) {
        run.partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t end = run.partial.rfind('\n');
        if (end == std::string::npos) return false;
        std::size_t begin = end == 0 ? std::string::npos : run.partial.rfind('\n', end - 1);
        begin = begin == std::string::npos ? 0 : begin + 1;
        run.document = document_from(run.partial.substr(begin, end - begin));
        run.partial.erase(0, end + 1);
        return true;
    }
    if (n == 0 || errno != EAGAIN) {
        run.report = pc::Fd();
        bool news = false;
        if (!run.partial.empty()) {
            run.document = document_from(run.partial); // a last document without its line end
            run.partial.clear();
            news = true;
        }
        if (std::optional<nlohmann::json> last = run.hand_off.take()) {
            run.document = std::move(*last);
            news = true;
        }
        return news;
    }
    return false;
}

// Waits for every run's report to end, on `ready`: an epoll set of the
// signal descriptor (its data -1) and every run's pipe (its data the run's
// index), so that a wake-up looks at what is ready, not at every pipe
// (polled whole at each run's end, a rack of 256 lines' pipes took more of
// the processors than the runs' ends). The first ending signal that comes
// meanwhile tells every run to stop (SIGTERM; a burn-in's run then writes
// its report of what it did); returns it, or 0. This
// process reads its signals here, with no thread of its own, so that no
// thread it could fail to start stands between a rack and its summary.
// `checkpoint` (if given) is called when the runs' checkpoints have
// brought news, kCheckpointEvery after its last call (or the start) once
// every run still going has sent its own, or twice that for a run that has
// not (one whose line is still being opened).
int gather(std::vector<LineRun>& runs, int signals, pc::Ending& signalled, int ready,
           const std::function<void()>& checkpoint, RunPool& pool)
{
    int first_signal = 0;
    Clock::time_point checkpointed = Clock::now();
    const auto every = std::chrono::nanoseconds(kCheckpointEvery);
    auto checkpoint_due = [&]() -> std::optional<Clock::time_point> {
        bool news = false, all = true;
        for (const LineRun& run : runs) {
            news = news || run.fresh;
            all = all && (run.fresh || !run.report.valid());
        }
        if (!news) return std::nullopt;
        return checkpointed + (all ? every : 2 * every);
    };
    std::size_t open = 0;
    for (const LineRun& run : runs) open += run.report.valid();
    std::vector<epoll_event> events(runs.size() + 1);
    while (open > 0) {
        int timeout_ms = -1;
        if (auto due = checkpoint_due()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
            timeout_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        int count = ::epoll_wait(ready, events.data(), static_cast<int>(events.size()), timeout_ms);
        if (count < 0) continue;
        bool signal_came = false;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == ~std::uint64_t{0}) {
                signal_came = true;
                continue;
            }
            LineRun& run = runs[events[i].data.u64];
            if (drain(run) && checkpoint) run.fresh = true;
            if (run.report.valid()) continue;
            run.ended = Clock::now(); // its descriptor closed, and gone from the set
            --open;
        }
        if (auto due = checkpoint_due(); due && Clock::now() >= *due) {
            checkpoint();
            checkpointed = Clock::now();
            for (LineRun& run : runs) run.fresh = false;
        }
        if (!signal_came || first_signal != 0 || !read_signals(signals, signalled)) continue;
        first_signal = signalled.signal_number();
        for (LineRun& run : runs) {
            if (!run.started) continue;
            run.ending.post_signal(first_signal);
            pool.interrupt(run.pooled); // a wait it is in gives up
        }
    }
    return first_signal;
}

// The entry of a run that ended without its report (killed, out of memory,
// or never started): an error entry saying how it ended, with its counts
// until its last checkpoint if it sent one.
nlohmann::json unfinished_entry(const LineRun& run, const std::string& started)
{
    const unsigned speed = run.own.loopback_speed();
    std::string why =
        !run.start_error.empty() ? run.start_error : "exit status " + std::to_string(run.status) + " without a report";
    if (run.document.is_null())
        return labelled(error_entry(run.line, speed, started, iso_time(std::chrono::system_clock::now()), why),
                        run.own.label);
    nlohmann::json entry = run.document["lines"][0];
    entry["verdict"] = "ERROR";
    entry["error"] = why;
    entry["burn_in"]["ended_by"] = "error";
    return entry;
}

// The run's own report entry, moved out of its last document (a rack of
// hundreds of lines would otherwise make and free each twice), or the
// entry of a run that ended without it.
nlohmann::json take_entry(LineRun& run, const std::string& started)
{
    nlohmann::json& document = run.document;
    if (!document.is_null() && !document.contains("running")) return std::move(document["lines"][0]);
    return unfinished_entry(run, started);
}

// A rack's checkpoint: each run's last word, or for a run that has said
// nothing yet (its line still being opened), a burn-in that has done nothing.
nlohmann::json checkpoint_of(const std::vector<LineRun>& runs, const std::string& started)
{
    nlohmann::json entries = nlohmann::json::array();
    for (const LineRun& run : runs) {
        const nlohmann::json& document = run.document;
        if (!document.is_null()) entries.push_back(document["lines"][0]);
        else if (!run.start_error.empty()) entries.push_back(unfinished_entry(run, started));
        else
            entries.push_back(labelled(burn_in_entry(run.line, run.own.loopback_speed(), started,
                                                     iso_time(std::chrono::system_clock::now()), run.own,
                                                     {BurnInCounts{}, 0, std::nullopt}),
                                       run.own.label));
    }
    return burn_in_checkpoint(std::move(entries));
}

} // namespace

int run_many_lines(const Options& options)
{
    // The ending signals wait until this process reads them, here; its
    // runs' threads keep them blocked, and are told by their endings.
    SignalWatcher::take_over_signals();
    sigset_t watched = SignalWatcher::ending_signals();
    sigaddset(&watched, SIGCONT);
    pc::Fd signals(::signalfd(-1, &watched, SFD_CLOEXEC));
    if (!signals.valid()) {
        std::fprintf(stderr, "scopetest: signalfd: %s\n", std::strerror(errno));
        return kUntested;
    }
    pc::Fd ready(::epoll_create1(EPOLL_CLOEXEC)); // the signals and every run's pipe
    epoll_event signalled{EPOLLIN, {.u64 = ~std::uint64_t{0}}};
    if (!ready.valid() || ::epoll_ctl(ready.get(), EPOLL_CTL_ADD, signals.get(), &signalled) != 0) {
        std::fprintf(stderr, "scopetest: epoll: %s\n", std::strerror(errno));
        return kUntested;
    }
    // The lines' logs go into a folder, made if it is not there.
    if (!options.log_path.empty() && ::mkdir(options.log_path.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "scopetest: --log %s: %s\n", options.log_path.c_str(), std::strerror(errno));
        return kUsage;
    }
    pc::Ending ending; // the rack's own, posted the first signal
    const pc::EndWatch until{signals.get(), [&] { return read_signals(signals.get(), ending); }};
    std::optional<Reports> reports;
    try {
        reports.emplace(options, until, ending);
    } catch (const pc::RunEnded&) {
        return ending.status(); // a signal while a report's FIFO waited for its reader
    } catch (const pc::SystemError& e) {
        std::fprintf(stderr, "scopetest: %s\n", e.what());
        return kUsage; // a report that cannot be opened: nothing was opened
    }
    const std::string started = iso_time(std::chrono::system_clock::now());
    std::vector<LineRun> runs(options.lines.size()); // never resized: each run's thread holds its own
    // A rack shows no screens: a terminal on standard error takes a status line.
    std::unique_ptr<ProgressThread> shown;
    if (auto mode = progress_mode(options, false)) {
        std::vector<ProgressDisplay::Line> lines;
        for (std::size_t i = 0; i < runs.size(); ++i) lines.push_back({line_label(options, i), &runs[i].progress});
        shown = show_progress(*mode, options, std::move(lines)); // before the runs write to standard error
    }
    std::vector<RunPool::Body> bodies;
    const Options shared = shared_options(options);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        LineRun& run = runs[i];
        run.line = options.lines[i];
        run.own = run_options(shared, options, i);
        int fds[2];
        run.began = Clock::now();
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            not_started(run, std::string("pipe: ") + std::strerror(errno));
            continue;
        }
        run.report = pc::Fd(fds[0]);
        run.report_write = pc::Fd(fds[1]);
        epoll_event readable{EPOLLIN, {.u64 = i}};
        if (::epoll_ctl(ready.get(), EPOLL_CTL_ADD, fds[0], &readable) != 0) {
            not_started(run, std::string("epoll: ") + std::strerror(errno));
            continue;
        }
        // A full pipe makes the run wait in the pool, not its thread.
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        run.own.reports.front().to_rack = run.report_write.get();
        run.own.reports.front().hand_off = &run.hand_off;
        run.pooled = bodies.size();
        run.started = true;
        bodies.push_back([&run] { run_line(run); });
    }
    // All the runs start together, on a thread for each processor. When
    // none could be started, no run touches its own: they are told here.
    const std::size_t threads = pool_threads(bodies.size());
    RunPool pool(std::move(bodies), threads);
    for (LineRun& run : runs) {
        if (!run.started || pool.started()) continue;
        not_started(run, pool.start_error());
        std::fprintf(stderr, "scopetest: %s: %s\n", run.line.c_str(), run.start_error.c_str());
    }
    // A single run stopped by a signal has nothing to tell; a burn-in tells
    // what it did until then.
    std::function<void()> checkpoint;
    if (options.burn_in() && reports->take_checkpoints())
        checkpoint = [&] { reports->checkpoint(checkpoint_of(runs, started)); };
    int signal_number = gather(runs, signals.get(), ending, ready.get(), checkpoint, pool);
    pool.join();
    shown.reset(); // every run has ended: the status line cleared before the summary
    if (signal_number && !options.burn_in()) return 128 + signal_number;

    nlohmann::json entries = nlohmann::json::array();
    for (LineRun& run : runs) entries.push_back(take_entry(run, started));
    nlohmann::json document =
        options.burn_in() ? burn_in_document(std::move(entries), signal_number) : report_document(std::move(entries));
    if (!options.quiet) {
        std::vector<SummaryRow> rows;
        for (std::size_t i = 0; i < runs.size(); ++i)
            rows.push_back(
                {document["lines"][i], std::chrono::duration<double>(runs[i].ended - runs[i].began).count()});
        const std::string summary = options.burn_in() ? burn_in_summary(rows) : loopback_summary(rows);
        pc::write_all(reports->on_standard_output() ? 2 : 1, summary.data(), summary.size(), until);
    }
    return reports->write(document, signal_number ? 128 + signal_number : exit_status_of(document));
}

} // namespace app
