#pragma once
// The deadlines of a thread's waiting runs, soonest first: a binary heap
// that knows where each run's deadline is in it, so that a run whose wait
// ends early (a descriptor, an interrupt) takes its deadline out in
// O(log n), and a wake-up finds the runs due without looking at the others.
// Runs are named by their index among the thread's runs; each has at most
// one deadline.
#include <cstddef>
#include <limits>
#include <vector>

#include "pc/clock.h"

namespace app {

class DeadlineQueue {
public:
    explicit DeadlineQueue(std::size_t runs) : m_place(runs, kAbsent) {}

    bool empty() const { return m_heap.empty(); }
    // The soonest deadline; kNever when there is none.
    pc::Nanoseconds soonest() const { return m_heap.empty() ? pc::kNever : m_heap.front().deadline; }

    // Run `run` waits until `deadline`, in place of any deadline it had.
    void set(std::size_t run, pc::Nanoseconds deadline)
    {
        remove(run);
        m_place[run] = m_heap.size();
        m_heap.push_back({deadline, run});
        up(m_heap.size() - 1);
    }

    // Run `run` no longer waits for a deadline.
    void remove(std::size_t run)
    {
        const std::size_t at = m_place[run];
        if (at == kAbsent) return;
        m_place[run] = kAbsent;
        const Entry last = m_heap.back();
        m_heap.pop_back();
        if (at == m_heap.size()) return;
        put(at, last);
        if (!up(at)) down(at);
    }

    // Takes out the run with the soonest deadline if it is due by `now`;
    // returns it, or kAbsent.
    std::size_t pop_due(pc::Nanoseconds now)
    {
        if (m_heap.empty() || m_heap.front().deadline > now) return kAbsent;
        const std::size_t run = m_heap.front().run;
        remove(run);
        return run;
    }

    static constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();

private:
    struct Entry {
        pc::Nanoseconds deadline;
        std::size_t run;
    };

    void put(std::size_t at, const Entry& entry)
    {
        m_heap[at] = entry;
        m_place[entry.run] = at;
    }
    // Moves the entry at `at` towards the top while it is sooner than its
    // parent; whether it moved.
    bool up(std::size_t at)
    {
        const Entry entry = m_heap[at];
        const std::size_t from = at;
        while (at > 0 && entry.deadline < m_heap[(at - 1) / 2].deadline) {
            put(at, m_heap[(at - 1) / 2]);
            at = (at - 1) / 2;
        }
        put(at, entry);
        return at != from;
    }
    void down(std::size_t at)
    {
        const Entry entry = m_heap[at];
        for (;;) {
            std::size_t child = 2 * at + 1;
            if (child >= m_heap.size()) break;
            if (child + 1 < m_heap.size() && m_heap[child + 1].deadline < m_heap[child].deadline) ++child;
            if (m_heap[child].deadline >= entry.deadline) break;
            put(at, m_heap[child]);
            at = child;
        }
        put(at, entry);
    }

    std::vector<Entry> m_heap;
    std::vector<std::size_t> m_place; // each run's entry in the heap, or kAbsent
};

} // namespace app
