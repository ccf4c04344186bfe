#pragma once
// How a tty path whose device has gone is found again, without polling:
// inotify on the folder on the way to the path, where a /dev/serial/by-id
// name or a socat link is made again, and, for a symbolic link that stays
// while the device it names is away (one made by hand), on the way to that
// device. When a name on the way appears,
// is renamed into place or changes its permissions (udev sets them just
// after the node appears), the path is opened again; a folder that does
// not exist yet (/dev/serial/by-id with no adapter plugged in) is waited
// for at the nearest folder above it that does. While nothing changes
// there, nothing wakes.
//
// A device that another program holds when it comes back is tried again at
// the next change on the way to it, not by time.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/fd.h"
#include "pc/line/returning_line.h"

namespace pc::line {

class TtyWayBack final : public WayBack {
public:
    static constexpr Nanoseconds kSettle = kSecond;

    using Opener = std::function<std::unique_ptr<Line>()>; // throws SystemError when it cannot

    // Called while the line at `path` is open.
    TtyWayBack(std::string path, Opener open);

    void begin(Nanoseconds now) override;
    std::unique_ptr<Line> look(Nanoseconds now) override;
    int descriptor() const override { return m_inotify.get(); }

private:
    // The node a path names (following links): its device and inode; 0, 0 for none.
    using Node = std::pair<dev_t, ino_t>;
    static Node node_of(const std::string& path);

    struct Watch {
        int descriptor;
        std::string name; // the name in the watched folder on the way to the path
    };
    void watch_the_way();
    // Where the path leads when it is a symbolic link to nothing; empty otherwise.
    std::filesystem::path dangling_target() const;
    bool something_changed();
    std::unique_ptr<Line> try_open(Nanoseconds now);

    std::string m_path;
    Opener m_open;
    Node m_opened_node;                    // what the path named when the line was last opened
    Nanoseconds m_opened_at = -kNever / 2; // when; long ago for the open at the start
    Fd m_inotify;
    std::vector<Watch> m_watches;
    bool m_try_at_once = false;
};

} // namespace pc::line
