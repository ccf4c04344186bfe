#include "app/session.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "console/program.h"
#include "pc/error.h"
#include "pc/services.h"
#include "selftest/loopback.h"
#include "serial/com.h"

namespace app {

namespace {

constexpr int kComVector = 0x0C;
constexpr pc::Nanoseconds kParkTimeout = 500 * pc::kMillisecond;

} // namespace

sigset_t Session::ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

namespace {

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

void Session::prepare_signals()
{
    sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGTSTP, SIG_IGN); // Ctrl-Z is end of input, never a suspend
    ::signal(SIGPIPE, SIG_IGN); // a peer gone shows as EPIPE, handled where it happens
}

Session::Session(std::unique_ptr<pc::line::Line> line, Mode mode, pc::TrafficLog* log,
                 std::unique_ptr<pc::ScreenSink> screen)
    : m_screen(std::move(screen)), m_machine(std::move(line), m_console)
{
    m_machine.set_traffic_log(log);
    sigset_t set = ending_signals();
    m_signals = pc::Fd(::signalfd(-1, &set, SFD_CLOEXEC));
    if (!m_signals.valid()) throw pc::SystemError("signalfd", "", errno);
    install_crash_restore();
    m_signal_thread = std::jthread([this](std::stop_token stop) { watch_signals(stop); });
    if (mode == Mode::LoopbackOnly) {
        m_console.end_keyboard();
        m_console.set_keyboard_end_handler([this] {
            bool failed = scopetest::res1 == 1 || scopetest::res2 == 1 || scopetest::res3 == 1;
            if (m_loopback_done) m_loopback_done();
            finish(failed ? 1 : 0);
        });
        return;
    }
    if (::isatty(0)) m_terminal.emplace(0);
    m_console.set_keyboard_end_handler([this] { finish(0); });
    m_keyboard.emplace(0, m_console);
}

Session::~Session()
{
    m_signal_thread.request_stop();
    m_signal_wakeup.signal();
}

namespace {
// What the baud-rate screen does with a choice, less its confirmation.
void preset_speed(std::uint16_t divisor)
{
    if (divisor == 0 || divisor == scopetest::baud) return;
    scopetest::baud = divisor;
    scopetest::set_divisor();
}
} // namespace

int Session::run(std::uint16_t preset)
{
    m_machine.start();
    // The program's main, with the preset speed set once the port is open.
    scopetest::com_open();
    preset_speed(preset);
    pc::clrscr();
    scopetest::main_menu();
    scopetest::com_close();
    m_closing.store(true);
    close_down();
    return 0;
}

void Session::run_loopback(std::uint16_t divisor, std::function<void()> done)
{
    m_loopback_done = std::move(done);
    m_machine.start();
    scopetest::com_open();
    preset_speed(divisor);
    scopetest::LoopBack_Test();
    finish(1); // not reached: the closing key wait ends the run
}

void Session::watch_signals(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{m_signals.get(), POLLIN, 0}, {m_signal_wakeup.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        signalfd_siginfo info{};
        if (::read(m_signals.get(), &info, sizeof info) == sizeof info)
            end_after_signal(static_cast<int>(info.ssi_signo));
    }
}

void Session::end_after_signal(int signal_number)
{
    if (m_closing.exchange(true)) return; // the run is closing down already
    m_machine.request_stop();
    m_machine.wait_parked(kParkTimeout);
    close_down();
    ::_exit(128 + signal_number);
}

void Session::finish(int status)
{
    if (m_closing.exchange(true)) m_machine.park(); // a signal is ending the run
    close_down();
    ::_exit(status);
}

void Session::close_down()
{
    if (m_machine.getvect(kComVector) == scopetest::com_handler) scopetest::com_close();
    m_machine.stop();
    m_console.print("\n");
    m_console.flush();
    if (m_terminal) m_terminal->restore();
    m_machine.close_line();
}

} // namespace app
