#pragma once
// The process's signals. Every signal whose default is to end the process
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, ...) is
// blocked in every thread and read by a watcher thread of its own, which
// posts the run's ending with 128 + N: the program then unwinds and the run
// closes as after Q, terminal restored and com_close run. The first signal
// decides (also where the run had already ended otherwise: what it still
// writes ends at the signal). Because the main thread can be blocked in a
// write that no reader takes (a screen nobody reads, a full pipe, a stopped
// FIFO, a report at the end), the watcher then interrupts it with a signal
// of our own (SIGURG, caught, without SA_RESTART) every 100 ms until the
// watcher is destroyed, so such a write fails with EINTR and is given up.
//
// A program that never waits would never see the ending: if the run's
// program has not unwound 1 s after the signal (disarm() not called), the
// watcher puts the terminal back, says so and ends the process with 128 + N
// itself.
//
// SIGCONT (after SIGSTOP, or a job-control shell's fg) calls the continue
// hook, which applies the terminal's raw mode again. SIGTSTP and SIGPIPE
// are ignored: Ctrl-Z is a key, and a peer gone shows as EPIPE.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "pc/ending.h"
#include "pc/fd.h"

namespace app {

class SignalWatcher {
public:
    // Call on the main thread before any other thread starts. Throws pc::SystemError.
    explicit SignalWatcher(pc::Ending& ending);
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;
    ~SignalWatcher();

    // The signals that end a run, as a set.
    static sigset_t ending_signals();
    // Blocks them (and SIGCONT) in the calling thread, so that none is lost
    // before a watcher reads them; the constructor does it too.
    static void block_signals();
    // What the constructor sets for the process besides: the ending signals
    // blocked, SIGTSTP and SIGPIPE ignored, the kick caught, the terminal
    // put back on a crash. For a process that reads its signals itself.
    static void take_over_signals();
    // Interrupts a thread's blocked call (EINTR), so that it looks at its ending.
    static void kick(pthread_t thread);
    // Set (or clear, with an empty function) what SIGCONT calls.
    void on_continue(std::function<void()> hook);
    // The program's code has unwound: what is left of the run (its reports)
    // needs no forced ending.
    void disarm() { m_armed.store(false, std::memory_order_release); }

    static constexpr int kForcedAfterMs = 1000;

private:
    void run();
    static void* run_watcher(void* watcher) noexcept;

    pc::Ending& m_ending;
    pthread_t m_main;
    pc::Fd m_signals;
    pc::Wakeup m_stop;
    std::mutex m_mutex; // guards m_continue
    std::function<void()> m_continue;
    std::atomic<bool> m_armed{true};
    // A thread of the C library's own: a std::thread's state is freed on
    // the new thread as it ends, and that one free makes the C library set
    // up a heap for the thread (a 128 MiB reservation trimmed, a page table
    // change), at every exit of the process.
    pthread_t m_thread{};
};

} // namespace app
