#include "app/rack/run_pool.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/context/detail/fcontext.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <latch>
#include <span>

#include "app/rack/deadline_queue.h"
#include "app/rack/descriptor_watch.h"
#include "pc/clock.h"
#include "pc/fd.h"
#include "pc/run_globals.h"

// A sanitizer must be told of every switch from one stack to another.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUN_POOL_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define RUN_POOL_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RUN_POOL_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define RUN_POOL_TSAN 1
#endif
#if defined(RUN_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(RUN_POOL_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace app {

namespace {

#if defined(RUN_POOL_ASAN) || defined(RUN_POOL_TSAN)
constexpr std::size_t kStack = 16u << 20; // a sanitizer's frames are larger
#else
constexpr std::size_t kStack = 2u << 20;
#endif

// The threads wake no later than this after the soonest deadline, and take
// every run due by then in the same wake-up: runs' deadlines are 87 us
// apart at the least (a character at 115200 bps) and a transmitter's wait
// ends 250 us before its FIFO runs dry.
constexpr unsigned long kTimerSlackNs = 50'000;

// A page: the size of a stack's guard, at its low end.
std::size_t page_size()
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

// Linux 6.13's guard regions, where the C library does not name them yet.
#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102
#endif

// Makes the page at `page` a guard: a touch ends the process. A guard
// region (a mark in the page table) keeps the stacks one mapping, which is
// quick to make and to give back; taking the page's protection away, where
// the kernel has no guard regions, splits the mapping at every guard (for
// 256 runs: 2.5 ms more at a rack's start and end).
bool make_guard(char* page)
{
    static std::atomic<bool> regions{true};
    if (regions.load(std::memory_order_relaxed)) {
        if (::madvise(page, page_size(), MADV_GUARD_INSTALL) == 0) return true;
        if (errno != EINVAL) return false;
        regions.store(false, std::memory_order_relaxed); // an older kernel
    }
    return ::mprotect(page, page_size(), PROT_NONE) == 0;
}

} // namespace

namespace fcontext = boost::context::detail; // Boost.Context's switch of stacks

struct RunPool::Run {
    Body body;
    Worker* worker = nullptr;
    std::size_t index = 0;                  // among its thread's runs
    fcontext::fcontext_t context = nullptr; // where it goes on, while it waits
    char* stack = nullptr;                  // kStack bytes in the pool's mapping, a guard page at the low end
    pc::RunGlobals globals;
    bool begun = false;
    bool ended = false;
    bool due = false;        // among the runs its thread resumes next
    bool woke_early = false; // its wait was ended by an interrupt
    std::atomic<bool> interrupted{false};
    void* fake_stack = nullptr; // AddressSanitizer's, while it waits
    void* fiber = nullptr;      // ThreadSanitizer's
};

struct RunPool::Worker final : pc::Waiter {
    std::vector<Run*> runs;
    pthread_t thread{};
    bool joinable = false;
    pc::Fd wake;                         // an eventfd, written when one of its runs is interrupted
    std::latch* go = nullptr;            // opened once the runs are given out
    fcontext::fcontext_t home = nullptr; // where the thread goes on, while a run runs
    Run* current = nullptr;
    const void* home_bottom = nullptr; // the thread's own stack, for AddressSanitizer
    std::size_t home_size = 0;
    void* home_fiber = nullptr; // for ThreadSanitizer
    DeadlineQueue deadlines{0}; // of its waiting runs
    DescriptorWatch watch;      // their descriptors, and `wake`
    std::vector<Run*> due;      // to resume, in the order they became due
    std::vector<Run*> resuming;

    int wait(pc::Nanoseconds deadline, std::span<pollfd> descriptors) override;
    void serve();
    void resume(Run& run);
    void leave(Run& run, bool ended);
    void make_due(Run& run);
    void wait_for_any(bool without_waiting);
};

namespace {

thread_local RunPool::Worker* t_worker = nullptr; // the pool's thread this is, if it is one

void* thread_main(void* worker)
{
    static_cast<RunPool::Worker*>(worker)->serve();
    return nullptr;
}

void begin_run(fcontext::transfer_t from)
{
    RunPool::Worker& worker = *t_worker;
    RunPool::Run& run = *static_cast<RunPool::Run*>(from.data);
    worker.home = from.fctx;
#if defined(RUN_POOL_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &worker.home_bottom, &worker.home_size);
#endif
    run.body();
    run.ended = true;
    worker.leave(run, true); // never comes back
}

} // namespace

int RunPool::Worker::wait(pc::Nanoseconds deadline, std::span<pollfd> descriptors)
{
    Run& run = *current;
    if (run.interrupted.exchange(false)) { // an interrupt that came while it ran ends this wait
        for (pollfd& p : descriptors) p.revents = 0;
        errno = EINTR;
        return -1;
    }
    // It waits as ppoll would, for the others to go on meanwhile: a wait
    // already over (a deadline passed, a descriptor that epoll cannot watch)
    // goes behind the runs that are due.
    int ready = watch.watch(run.index, descriptors);
    if (ready > 0 || deadline <= pc::monotonic_now()) make_due(run);
    else if (deadline != pc::kNever) deadlines.set(run.index, deadline);
    leave(run, false);
    deadlines.remove(run.index);
    watch.forget(run.index, descriptors);
    if (run.woke_early) {
        run.woke_early = false;
        errno = EINTR;
        return -1;
    }
    ready = 0;
    for (const pollfd& p : descriptors) ready += p.revents != 0;
    return ready;
}

void RunPool::Worker::leave([[maybe_unused]] Run& run, [[maybe_unused]] bool ended)
{
#if defined(RUN_POOL_ASAN)
    __sanitizer_start_switch_fiber(ended ? nullptr : &run.fake_stack, home_bottom, home_size);
#endif
#if defined(RUN_POOL_TSAN)
    __tsan_switch_to_fiber(home_fiber, 0);
#endif
    home = fcontext::jump_fcontext(home, nullptr).fctx;
#if defined(RUN_POOL_ASAN)
    __sanitizer_finish_switch_fiber(run.fake_stack, nullptr, nullptr);
#endif
}

void RunPool::Worker::resume(Run& run)
{
    current = &run;
    run.globals.put_back();
    if (!run.begun) {
        run.begun = true;
        // The stack grows down from its top.
        run.context = fcontext::make_fcontext(run.stack + kStack, kStack - page_size(), begin_run);
#if defined(RUN_POOL_TSAN)
        run.fiber = __tsan_create_fiber(0);
#endif
    }
#if defined(RUN_POOL_ASAN)
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, run.stack + page_size(), kStack - page_size());
#endif
#if defined(RUN_POOL_TSAN)
    __tsan_switch_to_fiber(run.fiber, 0);
#endif
    run.context = fcontext::jump_fcontext(run.context, &run).fctx;
#if defined(RUN_POOL_ASAN)
    __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
    current = nullptr;
    if (!run.ended) {
        run.globals.put_aside();
        return;
    }
#if defined(RUN_POOL_TSAN)
    __tsan_destroy_fiber(run.fiber);
#endif
    // Its stack is given back with the pool's: unmapped now, it would
    // interrupt the other threads to flush their address translations.
}

void RunPool::Worker::make_due(Run& run)
{
    if (run.due) return;
    run.due = true;
    due.push_back(&run);
}

// Waits until a run is due: the soonest deadline, a descriptor, an
// interrupt; or, `without_waiting`, only looks. Every deadline passed by
// then is due in the same wake-up.
void RunPool::Worker::wait_for_any(bool without_waiting)
{
    const pc::Nanoseconds until = without_waiting ? 0 : deadlines.soonest();
    const bool interrupts = watch.wait(until, [this](std::size_t index) { make_due(*runs[index]); });
    const pc::Nanoseconds now = pc::monotonic_now();
    for (std::size_t index; (index = deadlines.pop_due(now)) != DeadlineQueue::kAbsent;) make_due(*runs[index]);
    if (!interrupts) return;
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(wake.get(), &count, sizeof count); // before the look, so none is missed
    for (Run* run : runs) {
        if (run->ended || run->due || !run->begun || !run->interrupted.exchange(false)) continue;
        run->woke_early = true;
        make_due(*run);
    }
}

void RunPool::Worker::serve()
{
    prctl(PR_SET_NAME, "line runs"); // as top -H and /proc show it
    go->wait();
    t_worker = this;
    pc::set_thread_waiter(this);
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
#if defined(RUN_POOL_TSAN)
    home_fiber = __tsan_get_current_fiber();
#endif
    const pc::RunGlobals fresh = pc::RunGlobals::of_this_thread(); // no run has touched them yet
    for (Run* run : runs) {
        run->globals = fresh;
        make_due(*run);
    }
    std::size_t left = runs.size();
    while (left > 0) {
        resuming.swap(due); // those that become due meanwhile go after them
        for (Run* run : resuming) {
            run->due = false;
            resume(*run);
            if (run->ended) --left;
        }
        resuming.clear();
        // Runs that went behind the others (a wait already over) let the
        // rest be looked at before they go on.
        if (left > 0) wait_for_any(!due.empty());
    }
    pc::set_thread_waiter(nullptr);
    t_worker = nullptr;
}

RunPool::RunPool(std::vector<Body> bodies, std::size_t threads)
{
    for (Body& body : bodies) {
        auto run = std::make_unique<Run>();
        run->body = std::move(body);
        m_runs.push_back(std::move(run));
    }
    // The stacks are reserved now, before any run goes, in one mapping
    // (given back at the end in one call): their pages come when a run
    // first touches them, and a guard page below each ends a run that
    // overruns its own.
    if (!m_runs.empty()) {
        m_stacks_size = kStack * m_runs.size();
        m_stacks = ::mmap(nullptr, m_stacks_size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (m_stacks == MAP_FAILED) {
            m_stacks = nullptr;
            m_start_error = std::string("cannot make the runs' stacks: ") + std::strerror(errno);
        }
    }
    for (std::size_t i = 0; m_stacks && i < m_runs.size(); ++i) {
        Run& run = *m_runs[i];
        run.stack = static_cast<char*>(m_stacks) + i * kStack;
        if (!make_guard(run.stack)) {
            m_start_error = std::string("cannot make a run's stack: ") + std::strerror(errno);
            break;
        }
    }
    m_go = std::make_unique<std::latch>(1);
    int refused = 0;
    for (std::size_t i = 0; m_start_error.empty() && i < std::max<std::size_t>(threads, 1); ++i) {
        auto worker = std::make_unique<Worker>();
        worker->wake = pc::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        worker->go = m_go.get();
        if (!worker->wake.valid() || !worker->watch.valid() || !worker->watch.watch_always(worker->wake.get())) {
            refused = errno;
            break;
        }
        if (int error = pthread_create(&worker->thread, nullptr, thread_main, worker.get()); error != 0) {
            refused = error; // a process limit (ulimit -u): the runs go to the threads that started
            break;
        }
        worker->joinable = true;
        m_workers.push_back(std::move(worker));
    }
    if (m_start_error.empty() && m_workers.empty())
        m_start_error = std::string("cannot start a thread: ") + std::strerror(refused);
    if (!m_start_error.empty()) m_runs.clear();
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        Worker& worker = *m_workers[i % m_workers.size()];
        m_runs[i]->worker = &worker;
        m_runs[i]->index = worker.runs.size();
        worker.runs.push_back(m_runs[i].get());
    }
    for (auto& worker : m_workers) worker->deadlines = DeadlineQueue(worker->runs.size());
    m_go->count_down();
    if (!m_start_error.empty()) join(); // the threads that started have nothing to do
}

RunPool::~RunPool()
{
    join();
    if (!m_stacks) return;
#if defined(RUN_POOL_ASAN)
    __asan_unpoison_memory_region(m_stacks, m_stacks_size);
#endif
    ::munmap(m_stacks, m_stacks_size);
}

std::size_t RunPool::stack_bytes()
{
    return kStack;
}

void RunPool::interrupt(std::size_t index)
{
    if (index >= m_runs.size()) return;
    Run& run = *m_runs[index];
    run.interrupted.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(run.worker->wake.get(), &one, sizeof one);
}

void RunPool::join()
{
    for (auto& worker : m_workers) {
        if (worker->joinable) pthread_join(worker->thread, nullptr);
        worker->joinable = false;
    }
}

std::size_t pool_threads(std::size_t runs)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::size_t processors = 1;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        processors = static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed)));
    return std::clamp<std::size_t>(processors, 1, std::max<std::size_t>(runs, 1));
}

} // namespace app
