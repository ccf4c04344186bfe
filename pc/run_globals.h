#pragma once
// The program's globals are its thread's (thread_local). A thread that
// serves several runs in turn (app/rack/run_pool) keeps each run's values
// apart: the file that defines a global names it here once, and the thread
// puts one run's values aside and the next run's back whenever it turns
// from one run to another, so that each run sees only its own, as it would
// on a thread of its own.
#include <cstddef>
#include <span>
#include <vector>

namespace pc {

// Where this thread's copy of a global lies.
using GlobalPlace = std::span<std::byte> (*)();

template <class T> std::span<std::byte> bytes_of(T& global)
{
    return std::as_writable_bytes(std::span<T, 1>(&global, 1));
}

// Names a global, at start-up: a file-scope object beside the global, e.g.
//   const pc::RunGlobal kept_baud{[] { return pc::bytes_of(baud); }};
class RunGlobal {
public:
    explicit RunGlobal(GlobalPlace place);
};

// One run's values of every global named.
class RunGlobals {
public:
    // The values this thread's globals have now (a fresh run's, when taken
    // before any run has run on the thread).
    static RunGlobals of_this_thread();
    // Keeps this thread's values, those of the run that was running.
    void put_aside();
    // Gives this thread's globals the values kept.
    void put_back() const;

private:
    std::vector<std::byte> m_values;
};

} // namespace pc
