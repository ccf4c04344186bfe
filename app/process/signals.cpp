#include "app/process/signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "pc/error.h"
#include "pc/terminal.h"

namespace app {

namespace {

constexpr int kKickSignal = SIGURG;
constexpr int kKickEveryMs = 100;

void ignore_kick(int) {}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void restore_terminal_and_reraise(int signal_number)
{
    pc::TerminalMode::emergency_restore();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void install_crash_restore()
{
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(s, restore_terminal_and_reraise);
}
#else
void install_crash_restore() {} // the sanitizer reports the crash itself
#endif

} // namespace

sigset_t SignalWatcher::ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                  SIGTRAP, SIGSYS, SIGSTKFLT, SIGPWR, SIGIO})
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
    return set;
}

void SignalWatcher::block_signals()
{
    sigset_t watched = ending_signals();
    sigaddset(&watched, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
}

void SignalWatcher::take_over_signals()
{
    block_signals();
    ::signal(SIGTSTP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction kick {};
    kick.sa_handler = ignore_kick; // no SA_RESTART: a blocked call fails with EINTR
    sigemptyset(&kick.sa_mask);
    sigaction(kKickSignal, &kick, nullptr);
    install_crash_restore();
}

void SignalWatcher::kick(pthread_t thread)
{
    pthread_kill(thread, kKickSignal);
}

SignalWatcher::SignalWatcher(pc::Ending& ending) : m_ending(ending), m_main(pthread_self())
{
    take_over_signals();
    sigset_t watched = ending_signals();
    sigaddset(&watched, SIGCONT);
    m_signals = pc::Fd(::signalfd(-1, &watched, SFD_CLOEXEC));
    if (!m_signals.valid()) throw pc::SystemError("signalfd", "", errno);
    if (int error = pthread_create(&m_thread, nullptr, run_watcher, this); error != 0)
        throw std::system_error(error, std::generic_category(), "pthread_create");
    pthread_setname_np(m_thread, "signals"); // as top -H and /proc show it
}

SignalWatcher::~SignalWatcher()
{
    m_stop.signal();
    pthread_join(m_thread, nullptr);
}

void* SignalWatcher::run_watcher(void* watcher) noexcept
{
    static_cast<SignalWatcher*>(watcher)->run();
    return nullptr;
}

void SignalWatcher::on_continue(std::function<void()> hook)
{
    std::scoped_lock lock(m_mutex);
    m_continue = std::move(hook);
}

namespace {

// The program did not unwind after the signal: the terminal back, a word,
// and the end, with async-signal-safe calls only (the main thread may hold
// any lock).
[[noreturn]] void end_by_force(int signal_number)
{
    pc::TerminalMode::emergency_restore();
    char text[96];
    int n = std::snprintf(text, sizeof text,
                          "\r\nscopetest: the program did not stop within 1 s of signal %d; ended by force\n",
                          signal_number);
    if (n > 0) [[maybe_unused]]
        ssize_t written = ::write(2, text, static_cast<std::size_t>(n));
    ::_exit(128 + signal_number);
}

} // namespace

void SignalWatcher::run()
{
    bool kicking = false;
    int signalled = 0, kicks = 0;
    for (;;) {
        pollfd fds[2] = {{m_signals.get(), POLLIN, 0}, {m_stop.fd(), POLLIN, 0}};
        int ready = ::poll(fds, 2, kicking ? kKickEveryMs : -1);
        if (fds[1].revents) return;
        if (ready > 0 && fds[0].revents) {
            signalfd_siginfo info{};
            if (::read(m_signals.get(), &info, sizeof info) != sizeof info) continue;
            int signal_number = static_cast<int>(info.ssi_signo);
            if (signal_number == SIGCONT) {
                std::scoped_lock lock(m_mutex);
                if (m_continue) m_continue();
                continue;
            }
            if (signalled == 0) {
                // The first decides, even where the run had ended otherwise:
                // what it still writes is then cut short at the kick.
                signalled = signal_number;
                m_ending.post_signal(signal_number);
                kicking = true;
            }
        }
        if (!kicking) continue;
        if (++kicks > kForcedAfterMs / kKickEveryMs && m_armed.load(std::memory_order_acquire)) end_by_force(signalled);
        kick(m_main);
    }
}

} // namespace app
