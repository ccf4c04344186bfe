#include "app/many_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/report.h"
#include "pc/error.h"
#include "pc/fd.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSpawners = 4;

// One line's run: its process and what it has written so far.
struct LineRun {
    std::string line;
    pid_t pid = -1;
    pc::Fd report;      // its standard output: the JSON document
    pc::Fd messages;    // its standard error, passed on as it comes
    std::string report_text;
    std::string last_message;
    int status = 0;
    Clock::time_point began;
    Clock::time_point ended;
};

std::pair<pc::Fd, pc::Fd> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw pc::SystemError("pipe", "", errno);
    return {pc::Fd(fds[0]), pc::Fd(fds[1])};
}

void spawn(LineRun& run, const Options& options)
{
    auto [report_read, report_write] = make_pipe();
    auto [messages_read, messages_write] = make_pipe();
    std::string bps = std::to_string(options.loopback_speed());
    std::vector<const char*> argv = {"scopetest", "--run", "loopback", "--line", run.line.c_str(),
                                     "--baud", bps.c_str(), "--quiet", "--report", "json", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, report_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, messages_write.get(), 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    run.began = Clock::now();
    int error = ::posix_spawn(&run.pid, "/proc/self/exe", &actions, &attributes,
                              const_cast<char* const*>(argv.data()), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw pc::SystemError("posix_spawn", "/proc/self/exe", error);
    run.report = std::move(report_read);
    run.messages = std::move(messages_read);
}

// Reads what is there; closes the descriptor at its end.
void drain(pc::Fd& fd, std::string& into)
{
    char buffer[4096];
    ssize_t n = pc::read_some(fd.get(), buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EAGAIN) fd = pc::Fd();
}

void pass_on_messages(LineRun& run)
{
    std::string text;
    drain(run.messages, text);
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    run.last_message += text;
    // Keep only the last complete line.
    while (run.last_message.size() > 1 && run.last_message.back() == '\n') run.last_message.pop_back();
    if (auto at = run.last_message.rfind('\n'); at != std::string::npos) run.last_message.erase(0, at + 1);
}

// Waits for every run's output to end, passing on messages; once an ending
// is posted, every run is told to stop (SIGTERM) and waited for.
void gather(std::vector<LineRun>& runs, const pc::Ending& ending)
{
    bool stopping = false;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::pair<LineRun*, bool>> owners; // run, and whether the report pipe
        for (LineRun& run : runs) {
            if (run.report.valid()) {
                fds.push_back({run.report.get(), POLLIN, 0});
                owners.emplace_back(&run, true);
            }
            if (run.messages.valid()) {
                fds.push_back({run.messages.get(), POLLIN, 0});
                owners.emplace_back(&run, false);
            }
        }
        if (fds.empty()) break;
        fds.push_back({ending.descriptor(), static_cast<short>(stopping ? 0 : POLLIN), 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t i = 0; i < owners.size(); ++i) {
            if (!fds[i].revents) continue;
            auto [run, is_report] = owners[i];
            if (is_report) {
                drain(run->report, run->report_text);
                if (!run->report.valid()) run->ended = Clock::now();
            } else {
                pass_on_messages(*run);
            }
        }
        if (!stopping && ending.posted()) {
            stopping = true;
            for (LineRun& run : runs) ::kill(run.pid, SIGTERM);
        }
    }
    for (LineRun& run : runs) {
        while (::waitpid(run.pid, &run.status, 0) < 0 && errno == EINTR) {}
    }
}

// The run's own report entry, or an error entry saying how it ended.
nlohmann::json entry_of(const LineRun& run, unsigned speed, const std::string& started)
{
    auto document = nlohmann::json::parse(run.report_text, nullptr, false);
    if (!document.is_discarded() && document.contains("lines") && document["lines"].size() == 1)
        return document["lines"][0];
    std::string why;
    if (WIFSIGNALED(run.status)) why = "ended by signal " + std::to_string(WTERMSIG(run.status));
    else if (!run.last_message.empty()) why = run.last_message;
    else why = "exit status " + std::to_string(WEXITSTATUS(run.status)) + " without a report";
    if (why.starts_with("scopetest: ")) why.erase(0, 11);
    return error_entry(run.line, speed, started, iso_time(std::chrono::system_clock::now()), why);
}

void print_summary(std::FILE* out, const std::vector<LineRun>& runs, const nlohmann::json& entries)
{
    std::size_t width = 4;
    for (const LineRun& run : runs) width = std::max(width, run.line.size());
    std::fprintf(out, "%-*s  %-7s  %-6s  %-6s  %-6s  %s\n", static_cast<int>(width), "line", "verdict", "test 1",
                 "test 2", "test 3", "time");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& e = entries[i];
        std::string tests[3] = {"-", "-", "-"};
        for (std::size_t t = 0; t < 3 && t < e["tests"].size(); ++t) tests[t] = e["tests"][t]["verdict"];
        double seconds = std::chrono::duration<double>(runs[i].ended - runs[i].began).count();
        std::string verdict = e["verdict"];
        std::fprintf(out, "%-*s  %-7s  %-6s  %-6s  %-6s  %.2f s", static_cast<int>(width), runs[i].line.c_str(),
                     verdict.c_str(), tests[0].c_str(), tests[1].c_str(), tests[2].c_str(), seconds);
        if (e["error"].is_string()) std::fprintf(out, "  %s", e["error"].get<std::string>().c_str());
        std::fputc('\n', out);
    }
    std::fflush(out);
}

} // namespace

int run_many_lines(const Options& options, const pc::Ending& ending)
{
    std::optional<ReportTarget> report;
    try {
        if (!options.report.empty()) report.emplace(options);
    } catch (const pc::SystemError& e) {
        std::fprintf(stderr, "scopetest: %s\n", e.what());
        return 2;
    }
    const unsigned speed = options.loopback_speed();
    const std::string started = iso_time(std::chrono::system_clock::now());
    std::vector<LineRun> runs(options.lines.size());
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i].line = options.lines[i];
    // posix_spawn holds its caller until the child has started the program
    // again, about half a millisecond: a few spawners start a rack's runs
    // together instead of one after another.
    std::vector<std::string> errors(runs.size());
    {
        std::vector<std::jthread> spawners;
        for (std::size_t first = 0; first < std::min(kSpawners, runs.size()); ++first) {
            spawners.emplace_back([&, first] {
                for (std::size_t i = first; i < runs.size(); i += kSpawners) {
                    try {
                        spawn(runs[i], options);
                    } catch (const pc::SystemError& e) {
                        errors[i] = e.what();
                    }
                }
            });
        }
    }
    for (const std::string& error : errors) {
        if (error.empty()) continue;
        std::fprintf(stderr, "scopetest: %s\n", error.c_str());
        for (LineRun& run : runs) {
            if (run.pid > 0) ::kill(run.pid, SIGTERM);
        }
        std::erase_if(runs, [](const LineRun& run) { return run.pid <= 0; });
        gather(runs, ending);
        return 2;
    }
    gather(runs, ending);
    if (ending.posted()) return ending.status();

    nlohmann::json entries = nlohmann::json::array();
    for (const LineRun& run : runs) entries.push_back(entry_of(run, speed, started));
    nlohmann::json document = report_document(entries);
    if (!options.quiet) print_summary(options.report_on_stdout() ? stderr : stdout, runs, entries);
    if (report) report->write(document);
    return exit_status_of(document);
}

} // namespace app
