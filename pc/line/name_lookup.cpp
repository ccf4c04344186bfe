#include "pc/line/name_lookup.h"

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "pc/error.h"
#include "pc/fd.h"

namespace pc::line {

namespace {

// A lookup under way, shared by its thread and the one that waits for it,
// which may give it up first: the last of the two frees it.
struct Pending {
    Wakeup done;
    std::atomic<bool> finished{false};
    int error = 0;
    addrinfo* found = nullptr;
    ~Pending()
    {
        if (found) ::freeaddrinfo(found);
    }
};

NameLookup taken(const std::shared_ptr<Pending>& pending)
{
    addrinfo* found = pending->found;
    // The list lives as long as the lookup that holds it.
    return {pending->error, found ? std::shared_ptr<const addrinfo>(pending, found) : nullptr};
}

} // namespace

NameLookup look_up(const std::string& host, const std::string& service, const addrinfo& hints, const Ending& ending,
                   Nanoseconds most)
{
    auto pending = std::make_shared<Pending>();
    addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    if (::getaddrinfo(host.c_str(), service.c_str(), &numeric, &pending->found) == 0) return taken(pending);
    pending->found = nullptr;
    try {
        std::thread([pending, host, service, hints] {
            pending->error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &pending->found);
            pending->finished.store(true, std::memory_order_release);
            pending->done.signal();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): looked up here, as it waits.
        pending->error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &pending->found);
        return taken(pending);
    }
    const Nanoseconds deadline = monotonic_now() + most;
    while (!pending->finished.load(std::memory_order_acquire)) {
        // A signal that ends the run interrupts the wait (the watcher's kick).
        pollfd p{pending->done.fd(), POLLIN, 0};
        const int ready = wait_ready(deadline, std::span(&p, 1));
        if (ending.posted()) throw RunEnded();
        if (ready == 0 && !pending->finished.load(std::memory_order_acquire))
            throw SystemError(host + ":" + service + ": no answer from the name service within " +
                              std::to_string(most / kSecond) + " s");
    }
    return taken(pending);
}

} // namespace pc::line
