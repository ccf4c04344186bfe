#include "app/rack/descriptor_watch.h"

#include <cerrno>
#include <ctime>

namespace app {

namespace {

constexpr std::size_t kEventsAtOnce = 64;

} // namespace

DescriptorWatch::DescriptorWatch() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_events(kEventsAtOnce) {}

bool DescriptorWatch::watch_always(int always)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<std::uint64_t>(always);
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, always, &event) != 0) return false;
    m_always = always;
    return true;
}

bool DescriptorWatch::arm(int fd, const std::vector<Waiting>& waiting)
{
    epoll_event event{};
    for (const Waiting& w : waiting) event.events |= static_cast<std::uint16_t>(w.descriptor->events);
    event.events |= EPOLLONESHOT;
    event.data.u64 = static_cast<std::uint64_t>(fd);
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, fd, &event) == 0) return true;
    return errno == ENOENT && ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

int DescriptorWatch::watch(std::size_t run, std::span<pollfd> descriptors)
{
    int ready = 0;
    for (pollfd& p : descriptors) {
        p.revents = 0;
        if (p.fd < 0) continue; // as poll: not looked at
        const auto at = static_cast<std::size_t>(p.fd);
        if (at >= m_watched.size()) m_watched.resize(at + 1);
        std::vector<Waiting>& waiting = m_watched[at];
        waiting.push_back({run, &p});
        if (arm(p.fd, waiting)) continue;
        const int refused = errno;
        waiting.pop_back();
        if (!waiting.empty()) arm(p.fd, waiting);
        // What poll says of a descriptor epoll will not watch: a regular
        // file is always ready; one that is not open is invalid.
        p.revents = refused == EPERM ? static_cast<short>(p.events & (POLLIN | POLLOUT)) : POLLNVAL;
        ready += p.revents != 0;
    }
    return ready;
}

void DescriptorWatch::forget(std::size_t run, std::span<const pollfd> descriptors)
{
    for (const pollfd& p : descriptors) {
        if (p.fd < 0 || static_cast<std::size_t>(p.fd) >= m_watched.size()) continue;
        std::erase_if(m_watched[static_cast<std::size_t>(p.fd)],
                      [&](const Waiting& w) { return w.run == run && w.descriptor == &p; });
    }
}

int DescriptorWatch::wait_for_events(pc::Nanoseconds deadline)
{
    timespec timeout{};
    if (deadline != pc::kNever) {
        const pc::Nanoseconds left = std::max<pc::Nanoseconds>(deadline - pc::monotonic_now(), 0);
        timeout = {static_cast<time_t>(left / pc::kSecond), static_cast<long>(left % pc::kSecond)};
    }
    const int count = ::epoll_pwait2(m_epoll.get(), m_events.data(), static_cast<int>(m_events.size()),
                                     deadline == pc::kNever ? nullptr : &timeout, nullptr);
    return count < 0 ? 0 : count;
}

} // namespace app
