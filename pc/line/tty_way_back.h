#pragma once
// How a tty path whose device has gone is found again, without polling.
//
// The way to the device is the path and, where it is a symbolic link (a
// /dev/serial/by-id name, a socat link), each name it leads through. The
// folder of each name on the way is watched with inotify, for the name to
// appear, be made again, be renamed into place or change its permissions
// (udev sets them just after the node appears); a folder that does not
// exist yet (/dev/serial/by-id with no adapter plugged in) is waited for at
// the nearest folder above it that does.
//
// What counts as the line again: the path's name made anew (a link made
// again, a device node that appeared again under the name) names the line;
// so does the very node the line had. A pseudo-terminal behind a way that
// nobody made again is not: its number has been handed to another program
// by the kernel (a socat killed leaves its link to /dev/pts/N behind), and
// a pseudo-terminal whose far end closed never comes back. The way is read
// again after the open; a way that changed meanwhile is looked at again.
//
// When it is looked at: at once when the line goes (a name that still
// names a node is tried then, but no sooner than kSettle after the last
// open, so a device that opens and goes at once is not opened in a loop);
// after an event in a watched folder, which begins a rest while the folder
// is not watched (the events of a rest are read together when it ends, and
// the folder is watched again); and, while the device is there but another
// program holds it, again after a pause of 100 ms that doubles to 5 s.
// While nothing changes, nothing wakes. A rest is kFirstRest, and twice the
// last one while each rest ends with events gathered, up to kLongestRest:
// a name made just after another change on the way (a socat's link just
// after its pseudo-terminal, udev's by-id link just after the node) is
// looked at a short rest later, and a temporary folder where other
// programs make and remove files all the time costs at most two looks a
// longest rest.
//
// Its inotify instance is made at the first begin() and kept, with no
// watches while the line is there: closing one makes the kernel wait until
// its watches are freed (16 ms seen), which held up each return.
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/fd.h"
#include "pc/line/returning_line.h"

namespace pc::line {

class TtyWayBack final : public WayBack {
public:
    static constexpr Nanoseconds kSettle = kSecond;
    static constexpr Nanoseconds kFirstRest = 10 * kMillisecond;
    static constexpr Nanoseconds kLongestRest = 250 * kMillisecond;
    static constexpr Nanoseconds kFirstBusyPause = 100 * kMillisecond;
    static constexpr Nanoseconds kLongestBusyPause = 5 * kSecond;

    // Throws SystemError when it cannot; its error_number() is EBUSY when
    // another program holds the device.
    using Opener = std::function<std::unique_ptr<Line>()>;

    // Called while the line at `path` is open: what the path names now is the line's.
    TtyWayBack(std::string path, Opener open);

    void begin(Nanoseconds now) override;
    std::unique_ptr<Line> look(Nanoseconds now) override;
    int descriptor() const override { return m_looking && m_resting_until == kNever ? m_inotify.get() : -1; }
    Nanoseconds next_due() const override;
    std::vector<std::string> take_news() override { return std::move(m_news); }

    // One name on the way and what it is: a link (with its target) or the node at its end.
    struct Step {
        std::string name;
        dev_t device = 0;
        ino_t inode = 0;
        timespec changed{};    // st_ctim: a name made again is a new inode or a new time
        std::string target;    // a link's; empty for the node
        dev_t node_device = 0; // st_rdev of the node at the end
        bool pty = false;      // the node is a pseudo-terminal's slave
        bool operator==(const Step& other) const;
    };
    // The way from the path to the node it names, the path first; the last
    // step is the node, or a name that is missing (inode 0).
    using Way = std::vector<Step>;
    static Way way_of(const std::string& path);

private:
    struct Watch {
        int descriptor;
        std::string name; // the name in the watched folder on the way to the path
    };
    void watch_the_way(const Way& way);
    // Reads the events that came; whether one concerns the way.
    bool something_changed();
    // Whether the node at the end of `way` is the line (see above); a
    // stranger's pseudo-terminal there is told once.
    bool is_the_line(const Way& way);
    std::unique_ptr<Line> try_open(Nanoseconds now);

    std::string m_path;
    Opener m_open;
    Way m_had;                             // the way when the line was last opened
    Nanoseconds m_opened_at = -kNever / 2; // when; long ago for the open at the start
    Fd m_inotify;
    bool m_looking = false; // between begin() and the line's return
    std::vector<Watch> m_watches;
    Nanoseconds m_look_at = kNever;       // a look due by time: at the start, or the busy device's next try
    Nanoseconds m_resting_until = kNever; // events are not watched until then
    Nanoseconds m_rest = kFirstRest;      // the next rest's length
    Nanoseconds m_busy_pause = kFirstBusyPause;
    bool m_told_busy = false;
    bool m_told_stranger = false;
    std::vector<std::string> m_news;
};

} // namespace pc::line
