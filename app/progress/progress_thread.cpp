#include "app/progress/progress_thread.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include "app/progress/status_output.h"
#include "pc/clock.h"
#include "pc/error.h"
#include "pc/fd.h"

namespace app {

std::optional<ProgressDisplay::Mode> progress_mode(const Options& options, bool screen_on_terminal)
{
    if (!options.burn_in() || options.progress == Options::Progress::off) return std::nullopt;
    const bool asked = options.progress == Options::Progress::on;
    if (::isatty(2)) {
        if (!screen_on_terminal) return ProgressDisplay::Mode::status_line;
        return asked ? std::optional(ProgressDisplay::Mode::a_line_a_minute) : std::nullopt; // the screen shows it
    }
    return asked ? ProgressDisplay::Mode::a_line_a_minute : ProgressDisplay::Mode::a_line_every_ten_minutes;
}

struct ProgressThread::State {
    pc::RealClock clock;
    std::unique_ptr<ProgressOutput> output;
    std::optional<ProgressDisplay> display;
    pc::Fd stop{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::thread thread;

    void run()
    {
        pollfd stopped{stop.get(), POLLIN, 0};
        for (;;) {
            display->tick();
            stopped.revents = 0;
            clock.wait(display->next(), {&stopped, 1});
            if (stopped.revents) {
                display->tell_failures(); // those of the last moments, too
                return;
            }
        }
    }
};

ProgressThread::ProgressThread(ProgressDisplay::Mode mode, const Options& options,
                               std::vector<ProgressDisplay::Line> lines)
    : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    if (!s.stop.valid()) throw pc::SystemError("eventfd", "progress", errno);
    if (mode == ProgressDisplay::Mode::status_line) s.output = std::make_unique<TerminalStatus>();
    else s.output = std::make_unique<PlainStatus>();
    s.display.emplace(mode, s.clock, BurnInLimits{options.for_seconds * pc::kSecond, options.repeat}, std::move(lines),
                      *s.output);
    s.thread = std::thread([&s] { s.run(); });
    pthread_setname_np(s.thread.native_handle(), "progress");
}

ProgressThread::~ProgressThread()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written =
        ::write(m_state->stop.get(), &one, sizeof one); // a counter one write cannot fill
    m_state->thread.join();
}

std::unique_ptr<ProgressThread> show_progress(ProgressDisplay::Mode mode, const Options& options,
                                              std::vector<ProgressDisplay::Line> lines)
{
    try {
        return std::make_unique<ProgressThread>(mode, options, std::move(lines));
    } catch (const pc::SystemError&) {
    } catch (const std::system_error&) {
    }
    return nullptr;
}

} // namespace app
