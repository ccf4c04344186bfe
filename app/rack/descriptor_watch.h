#pragma once
// The descriptors a thread's waiting runs wait on, in one epoll set: a
// wait costs a call to arm each of its descriptors (armed for one event,
// EPOLLONESHOT), and a wake-up costs nothing for the descriptors that are
// not ready, where one ppoll on all of them would look at every one each
// time. Armed anew at every wait, a descriptor closed and its number given
// to another file is watched as the new file. Several runs may wait on one descriptor (standard error, when it is
// full): it is armed for all they wait for, and its event wakes them all.
//
// Runs are named by their index among the thread's runs. A run's pollfds
// stay where it put them while it waits, and their revents are filled in
// there, as ppoll fills them.
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "pc/clock.h"
#include "pc/fd.h"

namespace app {

class DescriptorWatch {
public:
    DescriptorWatch();
    // Whether its epoll set could be made (errno says why not).
    bool valid() const { return m_epoll.valid(); }

    // Watches `always` for reading for as long as the watch lasts; its
    // readiness is told by wait()'s return.
    bool watch_always(int always);

    // Run `run` waits on `descriptors`. Returns how many of them are ready
    // at once, their revents filled in, as poll would: a descriptor epoll
    // cannot watch (a regular file, always ready; one not open, POLLNVAL).
    // Those are not watched.
    int watch(std::size_t run, std::span<pollfd> descriptors);
    // Run `run` no longer waits on `descriptors`.
    void forget(std::size_t run, std::span<const pollfd> descriptors);

    // Waits until `deadline` or until a descriptor watched is ready. For
    // each run one of whose descriptors is ready, fills in their revents
    // and calls woke(run) (once for each such descriptor); a run woken no
    // longer waits on that descriptor. Returns whether the descriptor of
    // watch_always() is ready.
    template <class Woke> bool wait(pc::Nanoseconds deadline, Woke woke)
    {
        bool always = false;
        const int count = wait_for_events(deadline);
        for (int i = 0; i < count; ++i) {
            const epoll_event& event = m_events[static_cast<std::size_t>(i)];
            const int fd = static_cast<int>(event.data.u64);
            if (fd == m_always) {
                always = true;
                continue;
            }
            std::vector<Waiting>& waiting = m_watched[static_cast<std::size_t>(fd)];
            std::erase_if(waiting, [&](const Waiting& w) {
                w.descriptor->revents = static_cast<short>(event.events & (w.descriptor->events | kAlways));
                if (w.descriptor->revents) woke(w.run);
                return w.descriptor->revents != 0;
            });
            // One event disarms it: the runs whose events did not come wait on.
            if (!waiting.empty()) arm(fd, waiting);
        }
        return always;
    }

private:
    // What poll tells whatever was asked for.
    static constexpr short kAlways = POLLERR | POLLHUP | POLLNVAL;

    struct Waiting {
        std::size_t run;
        pollfd* descriptor;
    };

    int wait_for_events(pc::Nanoseconds deadline);
    // Arms `fd` for one event of all that `waiting` wait for; false where
    // epoll refuses it (errno says why).
    bool arm(int fd, const std::vector<Waiting>& waiting);

    pc::Fd m_epoll;
    int m_always = -1;
    std::vector<std::vector<Waiting>> m_watched; // the runs waiting on each descriptor
    std::vector<epoll_event> m_events;
};

} // namespace app
