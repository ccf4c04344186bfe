#pragma once
// How a run ends. Every ending (Q, the keys running out, a signal, a line
// that is lost for good) posts one exit status; the first post decides and
// later ones are ignored. Posting is safe from any thread. The foreground's
// waits look at the ending and, once one is posted, throw RunEnded, which
// unwinds the program's code back to app/; there the run's owners are
// destroyed in order and main returns the status. Nothing ends the process
// from deep down. A wait blocked when a signal posts the ending learns of
// it because the signal watcher interrupts it (app/process/signals.h).
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

namespace pc {

// Thrown through the program's code (which holds no resources) to app/.
class RunEnded : public std::exception {
public:
    const char* what() const noexcept override { return "the run has ended"; }
};

class Ending {
public:
    Ending();
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

    // Posts the exit status and why (for a message); false when an ending
    // was posted before, which then stands.
    bool post(int status, std::string why = {});
    // Posts 128 + N for signal N (false as post), and keeps N as the first
    // signal that came even where another ending was posted before: what
    // the run still writes after its ending (a report) ends at a signal
    // all the same, and the status then tells the signal.
    bool post_signal(int signal_number);
    // The first signal posted, or 0.
    int signal_number() const { return m_signal.load(std::memory_order_acquire); }
    bool posted() const { return m_posted.load(std::memory_order_acquire); }
    // Only once posted().
    int status() const;
    std::string why() const;

    // Throws RunEnded once an ending is posted.
    void check() const
    {
        if (posted()) throw RunEnded();
    }

private:
    mutable std::mutex m_mutex; // guards m_status and m_why while they are written
    int m_status = 0;
    std::string m_why;
    std::atomic<bool> m_posted{false};
    std::atomic<int> m_signal{0};
};

// What ends a wait below the program (a FIFO's reader, a report's write):
// a descriptor that becomes readable when a signal may have come (or none,
// -1, where the signal interrupts the wait), and the question whether one
// has.
struct EndWatch {
    int descriptor = -1;
    std::function<bool()> ended;
};
// The watch of a run's ending, which its signal watcher posts and then
// interrupts the main thread's waits for (app/process/signals.h).
EndWatch watch(const Ending& ending);

} // namespace pc
