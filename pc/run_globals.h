#pragma once
// The program's globals are its thread's (thread_local). A thread that
// serves several runs in turn (app/rack/run_pool) keeps each run's values
// apart: the file that defines a global names it here once, and the thread
// puts one run's values aside and the next run's back whenever it turns
// from one run to another, so that each run sees only its own, as it would
// on a thread of its own.
//
// A run's value is kept as bytes, so each global's value must be
// trivially copyable, which the naming checks at compile time (an atomic
// is kept by the value it holds). The suite checks that every thread-local
// of the program and of the stand-in PC is named here or is the thread's
// own.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pc {

namespace run_globals_detail {

template <class T> struct Kept {
    using Value = T;
    static void save(const T& global, std::byte* to) { std::memcpy(to, &global, sizeof(T)); }
    static void restore(T& global, const std::byte* from) { std::memcpy(&global, from, sizeof(T)); }
};
template <class U> struct Kept<std::atomic<U>> {
    using Value = U;
    static void save(const std::atomic<U>& global, std::byte* to)
    {
        U value = global.load(std::memory_order_relaxed);
        std::memcpy(to, &value, sizeof(U));
    }
    static void restore(std::atomic<U>& global, const std::byte* from)
    {
        U value;
        std::memcpy(&value, from, sizeof(U));
        global.store(value, std::memory_order_relaxed);
    }
};

} // namespace run_globals_detail

// How one global is kept: its name, its value's size, and how this
// thread's value is read out and written back.
struct GlobalPlace {
    std::string_view name;
    std::size_t size;
    void (*save)(std::byte* to);
    void (*restore)(const std::byte* from);
};

// Names a global, at start-up: a file-scope object beside the global, its
// place given by a lambda that takes nothing (this thread's global), e.g.
//   const pc::RunGlobal kept_baud{"baud", [] { return &baud; }};
class RunGlobal {
public:
    template <class Place> RunGlobal(std::string_view name, Place)
    {
        static_assert(std::is_empty_v<Place>, "the place of a global is a lambda that takes nothing");
        using Global = std::remove_pointer_t<decltype(Place{}())>;
        using Kept = run_globals_detail::Kept<Global>;
        static_assert(std::is_trivially_copyable_v<typename Kept::Value>,
                      "a run's global is kept as bytes: its value must be trivially copyable");
        add({name, sizeof(typename Kept::Value), [](std::byte* to) { Kept::save(*Place{}(), to); },
             [](const std::byte* from) { Kept::restore(*Place{}(), from); }});
    }

    // The names of every global named so far.
    static std::vector<std::string_view> names();

private:
    static void add(GlobalPlace place);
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
