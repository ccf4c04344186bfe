#include "app/rack/many_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/process/signals.h"
#include "app/reports/report.h"
#include "app/reports/report_target.h"
#include "app/reports/summary.h"
#include "app/results/burn_in.h"
#include "app/run/session.h"
#include "app/settings/exit_status.h"
#include "pc/ending.h"
#include "pc/error.h"
#include "pc/fd.h"
#include "pc/output_file.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// One line's run: its process and what it has written so far.
struct LineRun {
    std::string line;
    pid_t pid = -1;
    pc::Fd report;           // its standard output: a JSON document a line, a burn-in's checkpoints first
    std::string document;    // the last whole one
    std::string partial;     // what has come of the next
    bool fresh = false;      // a document came since the rack's last checkpoint
    std::string start_error; // why it could not be started, if so
    int status = 0;
    Clock::time_point began;
    Clock::time_point ended;
};

// The options of one line's run: its report on standard output, no screen.
Options run_options(const Options& options, const std::string& line)
{
    Options one = options;
    one.lines = {line};
    one.quiet = true;
    one.reports = {ReportRequest{ReportFormat::json, "", true}};
    return one;
}

// In the forked child: standard input from /dev/null, standard output to
// the report pipe, every other descriptor of the parent closed, then the
// program's run on the one line.
int run_in_child(const Options& options, const std::string& line, int report_write)
{
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(report_write, 1) < 0) {
        std::fprintf(stderr, "scopetest: %s: cannot set up its run: %s\n", line.c_str(), std::strerror(errno));
        return kUntested;
    }
    ::close_range(3, ~0U, 0);
    std::string error;
    try {
        pc::Ending ending;
        SignalWatcher signals(ending);
        return run_session(run_options(options, line), ending, signals);
    } catch (const pc::SystemError& e) {
        error = e.what();
    } catch (const std::system_error& e) {
        error = "cannot start a thread: " + e.code().message(); // a process limit, ulimit -u
    }
    // The parent shows the line as not tested, and why.
    std::fprintf(stderr, "scopetest: %s\n", error.c_str());
    const std::string now = iso_time(std::chrono::system_clock::now());
    std::string entry =
        report_document(nlohmann::json::array({error_entry(line, options.loopback_speed(), now, now, error)})).dump();
    std::fputs((entry + "\n").c_str(), stdout);
    return kUntested;
}

// Whether an ending signal is waiting on the signal descriptor; reads the
// signals there, and the first ending one into `signal_number`.
bool ending_signal(int signals, int& signal_number)
{
    pollfd ready{signals, POLLIN, 0};
    signalfd_siginfo info{};
    while (::poll(&ready, 1, 0) > 0 && ::read(signals, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGCONT) continue;
        signal_number = static_cast<int>(info.ssi_signo);
        return true;
    }
    return false;
}

// Reads what is there, keeping the last whole document; closes the
// descriptor at its end. True when a new document came.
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
        run.document = run.partial.substr(begin, end - begin);
        run.partial.erase(0, end + 1);
        return true;
    }
    if (n == 0 || errno != EAGAIN) {
        run.report = pc::Fd();
        if (run.partial.empty()) return false;
        run.document = std::move(run.partial); // a last document without its line end
        run.partial.clear();
        return true;
    }
    return false;
}

// Waits for every run's report to end. The first ending signal that comes
// meanwhile tells every run to stop (SIGTERM; a burn-in's run then writes
// its report of what it did); returns it, or 0. This
// process reads its signals here, with no thread of its own, so that no
// thread it could fail to start stands between a rack and its summary.
// `checkpoint` (if given) is called when the runs' checkpoints have
// brought news, kCheckpointEvery after its last call (or the start) once
// every run still going has sent its own, or twice that for a run that has
// not (one whose line is still being opened).
int gather(std::vector<LineRun>& runs, int signals, const std::function<void()>& checkpoint)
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
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<LineRun*> owners;
        for (LineRun& run : runs) {
            if (!run.report.valid()) continue;
            fds.push_back({run.report.get(), POLLIN, 0});
            owners.push_back(&run);
        }
        if (fds.empty()) break;
        fds.push_back({signals, POLLIN, 0});
        int timeout_ms = -1;
        if (auto due = checkpoint_due()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
            timeout_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        if (::poll(fds.data(), fds.size(), timeout_ms) < 0) continue;
        for (std::size_t i = 0; i < owners.size(); ++i) {
            if (!fds[i].revents) continue;
            if (drain(*owners[i]) && checkpoint) owners[i]->fresh = true;
            if (!owners[i]->report.valid()) owners[i]->ended = Clock::now();
        }
        if (auto due = checkpoint_due(); due && Clock::now() >= *due) {
            checkpoint();
            checkpointed = Clock::now();
            for (LineRun& run : runs) run.fresh = false;
        }
        signalfd_siginfo info{};
        if (!fds.back().revents || ::read(signals, &info, sizeof info) != sizeof info) continue;
        if (info.ssi_signo == SIGCONT || first_signal != 0) continue;
        first_signal = static_cast<int>(info.ssi_signo);
        for (LineRun& run : runs) {
            if (run.pid > 0) ::kill(run.pid, SIGTERM);
        }
    }
    for (LineRun& run : runs) {
        if (run.pid <= 0) continue;
        while (::waitpid(run.pid, &run.status, 0) < 0 && errno == EINTR) {
        }
    }
    return first_signal;
}

// The run's last document, or null when none came whole.
nlohmann::json document_of(const LineRun& run)
{
    auto document = nlohmann::json::parse(run.document, nullptr, false);
    if (document.is_discarded() || !document.contains("lines") || document["lines"].size() != 1) return nullptr;
    return document;
}

// The run's own report entry, or an error entry saying how it ended: with
// its counts until its last checkpoint, when it ended without its report
// (killed, or out of memory).
nlohmann::json entry_of(const LineRun& run, unsigned speed, const std::string& started)
{
    nlohmann::json document = document_of(run);
    if (!document.is_null() && !document.contains("running")) return document["lines"][0];
    std::string why;
    if (!run.start_error.empty()) why = run.start_error;
    else if (WIFSIGNALED(run.status)) why = "ended by signal " + std::to_string(WTERMSIG(run.status));
    else why = "exit status " + std::to_string(WEXITSTATUS(run.status)) + " without a report";
    if (document.is_null())
        return error_entry(run.line, speed, started, iso_time(std::chrono::system_clock::now()), why);
    nlohmann::json entry = document["lines"][0];
    entry["verdict"] = "ERROR";
    entry["error"] = why;
    entry["burn_in"]["ended_by"] = "error";
    return entry;
}

// A rack's checkpoint: each run's last word, or for a run that has said
// nothing yet (its line still being opened), a burn-in that has done nothing.
nlohmann::json checkpoint_of(const std::vector<LineRun>& runs, const Options& options, const std::string& started)
{
    nlohmann::json entries = nlohmann::json::array();
    for (const LineRun& run : runs) {
        nlohmann::json document = document_of(run);
        if (!document.is_null()) entries.push_back(document["lines"][0]);
        else if (!run.start_error.empty()) entries.push_back(entry_of(run, options.loopback_speed(), started));
        else
            entries.push_back(burn_in_entry(run.line, options.loopback_speed(), started,
                                            iso_time(std::chrono::system_clock::now()), options,
                                            {BurnInCounts{}, 0, std::nullopt}));
    }
    return burn_in_checkpoint(std::move(entries));
}

} // namespace

int run_many_lines(const Options& options)
{
    // The ending signals wait until this process and each run watch them.
    SignalWatcher::block_signals();
    sigset_t watched = SignalWatcher::ending_signals();
    sigaddset(&watched, SIGCONT);
    pc::Fd signals(::signalfd(-1, &watched, SFD_CLOEXEC));
    if (!signals.valid()) {
        std::fprintf(stderr, "scopetest: signalfd: %s\n", std::strerror(errno));
        return kUntested;
    }
    int opening_signal = 0; // one that ended the wait for a report's reader
    std::optional<Reports> reports;
    try {
        reports.emplace(options,
                        pc::EndWatch{signals.get(), [&] { return ending_signal(signals.get(), opening_signal); }});
    } catch (const pc::RunEnded&) {
        return 128 + opening_signal;
    } catch (const pc::SystemError& e) {
        std::fprintf(stderr, "scopetest: %s\n", e.what());
        return kUsage; // a report that cannot be opened: nothing was opened
    }
    const unsigned speed = options.loopback_speed();
    const std::string started = iso_time(std::chrono::system_clock::now());
    std::fflush(nullptr); // nothing buffered is written twice by the children
    std::vector<LineRun> runs(options.lines.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        LineRun& run = runs[i];
        run.line = options.lines[i];
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            run.start_error = std::string("pipe: ") + std::strerror(errno);
            continue;
        }
        pc::Fd report_read(fds[0]), report_write(fds[1]);
        run.began = Clock::now();
        run.pid = ::fork();
        if (run.pid == 0) return run_in_child(options, run.line, report_write.get());
        if (run.pid < 0) {
            run.start_error = std::string("fork: ") + std::strerror(errno);
            run.ended = run.began; // a run never started took no time
        } else {
            run.report = std::move(report_read);
        }
    }
    // A single run stopped by a signal has nothing to tell; a burn-in tells
    // what it did until then.
    std::function<void()> checkpoint;
    if (options.burn_in() && reports->take_checkpoints())
        checkpoint = [&] { reports->checkpoint(checkpoint_of(runs, options, started)); };
    int signal_number = gather(runs, signals.get(), checkpoint);
    if (signal_number && !options.burn_in()) return 128 + signal_number;

    nlohmann::json entries = nlohmann::json::array();
    for (const LineRun& run : runs) entries.push_back(entry_of(run, speed, started));
    nlohmann::json document = options.burn_in() ? burn_in_document(entries, signal_number) : report_document(entries);
    if (!options.quiet) {
        std::vector<SummaryRow> rows;
        for (std::size_t i = 0; i < runs.size(); ++i)
            rows.push_back({entries[i], std::chrono::duration<double>(runs[i].ended - runs[i].began).count()});
        std::FILE* out = reports->on_standard_output() ? stderr : stdout;
        if (options.burn_in()) print_burn_in_summary(out, rows);
        else print_loopback_summary(out, rows);
    }
    return reports->write(document, signal_number ? 128 + signal_number : exit_status_of(document));
}

} // namespace app
