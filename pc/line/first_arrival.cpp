#include "pc/line/first_arrival.h"

#include <poll.h>

#include <cerrno>

#include "pc/clock.h"
#include "pc/error.h"

namespace pc::line {

std::unique_ptr<Line> wait_for_first_arrival(WayBack& way_back, const Ending& ending, const Tell& tell)
{
    RealClock clock;
    way_back.begin(clock.now());
    for (;;) {
        std::unique_ptr<Line> line = way_back.look(clock.now());
        for (const std::string& news : way_back.take_news()) tell(news);
        if (line) return line;
        if (ending.posted()) throw RunEnded();
        pollfd watched{way_back.descriptor(), static_cast<short>(way_back.wants_writable() ? POLLOUT : POLLIN), 0};
        // A signal that ends the run interrupts the wait (the watcher's kick).
        if (wait_ready(way_back.next_due(), std::span(&watched, watched.fd >= 0 ? 1 : 0)) < 0 && errno != EINTR)
            throw SystemError("poll", "", errno);
        if (ending.posted()) throw RunEnded();
    }
}

} // namespace pc::line
