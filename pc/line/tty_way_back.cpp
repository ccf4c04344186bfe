#include "pc/line/tty_way_back.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "pc/error.h"
#include "pc/line/tty.h"

namespace pc::line {

namespace {

// A name that appears or changes is tried; one that goes (a link removed)
// changes the way to watch.
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Links followed at most, as the kernel's own limit.
constexpr int kMostLinks = 40;

bool is_folder(const std::filesystem::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string link_target(const std::string& link)
{
    char target[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

} // namespace

bool TtyWayBack::Step::operator==(const Step& other) const
{
    return name == other.name && device == other.device && inode == other.inode &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec &&
           target == other.target && node_device == other.node_device;
}

TtyWayBack::Way TtyWayBack::way_of(const std::string& path)
{
    Way way;
    std::filesystem::path name(path);
    for (int links = 0;; ++links) {
        Step step;
        step.name = name.lexically_normal().string();
        struct stat st {};
        if (::lstat(step.name.c_str(), &st) != 0) {
            way.push_back(std::move(step)); // missing: inode 0
            return way;
        }
        step.device = st.st_dev;
        step.inode = st.st_ino;
        step.changed = st.st_ctim;
        if (!S_ISLNK(st.st_mode) || links == kMostLinks) {
            step.node_device = st.st_rdev;
            step.pty = is_pty_slave(st);
            way.push_back(std::move(step));
            return way;
        }
        step.target = link_target(step.name);
        std::filesystem::path target(step.target);
        way.push_back(std::move(step));
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
}

TtyWayBack::TtyWayBack(std::string path, Opener open)
    : m_path(std::move(path)), m_open(std::move(open)), m_had(way_of(m_path))
{}

bool TtyWayBack::is_the_line(const Way& way)
{
    if (way.back().inode == 0) return false;
    if (!way.back().pty) return true; // a device node under the name: the name names it
    // A pseudo-terminal only behind a way made anew: the same links to the
    // same number are a number the kernel has handed on.
    if (!std::equal(way.begin(), way.end() - 1, m_had.begin(), m_had.end() - 1)) return true;
    if (!m_told_stranger) {
        m_told_stranger = true;
        m_news.push_back(way.back().name + " is now another program's pseudo-terminal; waiting for " + m_path +
                         " to be made again");
    }
    return false;
}

void TtyWayBack::begin(Nanoseconds now)
{
    if (!m_inotify.valid()) {
        m_inotify = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!m_inotify.valid()) throw SystemError("inotify_init1", m_path, errno);
    } else {
        (void)something_changed(); // what removing the watches at the last return left
    }
    m_looking = true;
    m_resting_until = kNever;
    m_rest = kFirstRest;
    m_busy_pause = kFirstBusyPause;
    m_told_busy = m_told_stranger = false;
    Way way = way_of(m_path);
    watch_the_way(way);
    // A device that came back before the watches were set sends no event,
    // so a path that names the line is tried at once; but the same node
    // that went less than kSettle after it was opened waits for a change
    // on its way, so that a device that opens and goes at once is not
    // opened in a loop.
    bool just_went = now - m_opened_at < kSettle && way == m_had;
    m_look_at = is_the_line(way) && !just_went ? now : kNever;
}

void TtyWayBack::watch_the_way(const Way& way)
{
    // Watching a folder again gives its watch back; only the watches no
    // longer on the way are removed (each of which then reports IN_IGNORED).
    std::vector<Watch> wanted;
    for (const Step& step : way) {
        std::filesystem::path child(step.name);
        std::filesystem::path folder = child.parent_path();
        while (!folder.empty() && !is_folder(folder) && folder != folder.root_path()) {
            child = folder;
            folder = folder.parent_path();
        }
        if (folder.empty()) folder = ".";
        int wd = ::inotify_add_watch(m_inotify.get(), folder.c_str(), kFolderEvents);
        if (wd >= 0) wanted.push_back({wd, child.filename().string()});
    }
    for (const Watch& w : m_watches) {
        bool kept =
            std::any_of(wanted.begin(), wanted.end(), [&](const Watch& k) { return k.descriptor == w.descriptor; });
        if (!kept) ::inotify_rm_watch(m_inotify.get(), w.descriptor);
    }
    m_watches = std::move(wanted);
}

bool TtyWayBack::something_changed()
{
    bool changed = false;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read_some(m_inotify.get(), buffer, sizeof buffer);
        if (n <= 0) return changed;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changed = true;
                continue;
            }
            std::string_view name = event->len ? event->name : "";
            for (const Watch& w : m_watches) {
                if (w.descriptor != event->wd) continue;
                // A folder on the way that went, or a name on the way.
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) || w.name == name) changed = true;
            }
        }
    }
}

std::unique_ptr<Line> TtyWayBack::try_open(Nanoseconds now)
{
    Way way = way_of(m_path);
    watch_the_way(way);
    if (!is_the_line(way)) return nullptr;
    std::unique_ptr<Line> line;
    try {
        line = m_open();
    } catch (const SystemError& e) {
        if (e.error_number() != EBUSY) return nullptr; // not there yet, or not yet ours to open: the next change tells
        if (!m_told_busy) {
            m_told_busy = true;
            m_news.push_back(m_path + " is there but busy (another program holds it); trying again");
        }
        m_look_at = now + m_busy_pause;
        m_busy_pause = std::min(2 * m_busy_pause, kLongestBusyPause);
        return nullptr;
    }
    // The name changed while it was opened: what was opened may not be what it names.
    if (way_of(m_path) != way) {
        m_look_at = now;
        return nullptr;
    }
    m_had = std::move(way);
    m_opened_at = now;
    watch_the_way(Way{}); // none while the line is there; the instance is kept (see begin())
    m_looking = false;
    m_look_at = kNever;
    return line;
}

std::unique_ptr<Line> TtyWayBack::look(Nanoseconds now)
{
    if (!m_looking) return nullptr;
    bool due = now >= m_look_at;
    if (m_resting_until == kNever || now >= m_resting_until) {
        // Events that came while the descriptor was watched woke the wait:
        // the next ones are read together a rest later. Those a rest
        // gathered are read at its end, and the descriptor watched again;
        // a rest that gathered some makes the next one longer, a quiet one
        // makes it short again.
        bool rested = m_resting_until != kNever;
        m_resting_until = kNever;
        pollfd p{m_inotify.get(), POLLIN, 0};
        bool came = ::poll(&p, 1, 0) == 1;
        if (came && something_changed()) due = true;
        if (rested) m_rest = came ? std::min(2 * m_rest, kLongestRest) : kFirstRest;
        else if (came) m_resting_until = now + m_rest;
    }
    if (!due) return nullptr;
    m_look_at = kNever;
    return try_open(now);
}

Nanoseconds TtyWayBack::next_due() const
{
    return std::min(m_look_at, m_resting_until);
}

} // namespace pc::line
