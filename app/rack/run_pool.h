#pragma once
// Many runs on a few threads. Each run has a stack of its own; a thread
// runs one of its runs until that run waits (every wait below the program
// goes through the thread's waiter, pc/clock.h), then the next that is due,
// and once all of them wait, it waits for them all at once: one ppoll on
// every descriptor they wait on and the soonest of their deadlines. So a
// rack of hundreds of lines costs a few threads' wake-ups, where a thread
// a line cost one for every wait of every line. A run's wait ends as a
// thread's would: at its deadline, when one of its descriptors is ready,
// or when it is interrupted (interrupt(), as a signal ends a thread's
// ppoll). Each run keeps its own program globals (pc/run_globals.h).
//
// A run never runs on two threads: it stays on the one it was given, the
// runs of a thread that could not be started going to those that could.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <vector>

namespace app {

class RunPool {
public:
    // What a run does; it must not throw.
    using Body = std::function<void()>;

    // Starts at most `threads` threads (at least one) for the runs, which
    // begin at once. When not even one thread can be started, no run
    // begins and start_error() says why.
    RunPool(std::vector<Body> runs, std::size_t threads);
    ~RunPool(); // waits for every run to end
    RunPool(const RunPool&) = delete;
    RunPool& operator=(const RunPool&) = delete;

    // The stack each run has: reserved, its pages made as the run touches
    // them, with a guard page below it that ends a run overrunning it.
    static std::size_t stack_bytes();

    bool started() const { return m_start_error.empty(); }
    const std::string& start_error() const { return m_start_error; }
    std::size_t threads() const { return m_workers.size(); }

    // Ends run `index`'s present or next wait early; from any thread.
    void interrupt(std::size_t index);
    // Waits for every run to end.
    void join();

    struct Run;
    struct Worker;

private:
    std::vector<std::unique_ptr<Run>> m_runs;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::unique_ptr<std::latch> m_go; // the threads begin once it opens
    void* m_stacks = nullptr;         // every run's stack, one after the other
    std::size_t m_stacks_size = 0;
    std::string m_start_error;
};

// How many threads a pool of `runs` runs takes here: one for each processor
// this process may run on, no more than the runs.
std::size_t pool_threads(std::size_t runs);

} // namespace app
