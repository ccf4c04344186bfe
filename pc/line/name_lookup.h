#pragma once
// A host name looked up without holding the thread that asks. getaddrinfo
// blocks for as long as the name service takes, which, when a resolver
// does not answer, is its whole timeout (5 s a try); a thread that serves
// several runs (a rack's pool) would hold them all meanwhile. So a name is
// looked up on a thread of its own and waited for through wait_ready(),
// which gives the asking thread to its other runs; the wait ends at
// kLookupTime, or when the run ends. An address (127.0.0.1, ::1) is read at
// once, on no thread.
#include <netdb.h>

#include <memory>
#include <string>

#include "pc/clock.h"
#include "pc/ending.h"

namespace pc::line {

// Two tries of a resolver that does not answer, at the C library's own
// timeout of 5 s a try.
constexpr Nanoseconds kLookupTime = 10 * kSecond;

// What getaddrinfo gave: its error (0 for none) and its list.
struct NameLookup {
    int error = 0;
    std::shared_ptr<const addrinfo> found; // its list, freed with the last copy
};

// Throws SystemError naming `host`:`service` when the name service gives
// no answer by `most`; RunEnded when the ending is posted while it waits.
NameLookup look_up(const std::string& host, const std::string& service, const addrinfo& hints, const Ending& ending,
                   Nanoseconds most = kLookupTime);

} // namespace pc::line
