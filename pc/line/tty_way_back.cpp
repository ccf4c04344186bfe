#include "pc/line/tty_way_back.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "pc/error.h"

namespace pc::line {

namespace {

// A name that appears or changes is tried; one that goes (a link removed)
// changes the way to watch.
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool is_folder(const std::filesystem::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TtyWayBack::Node TtyWayBack::node_of(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_rdev, st.st_ino};
}

TtyWayBack::TtyWayBack(std::string path, Opener open)
    : m_path(std::move(path)), m_open(std::move(open)), m_opened_node(node_of(m_path))
{}

void TtyWayBack::begin(Nanoseconds now)
{
    m_inotify = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_inotify.valid()) throw SystemError("inotify_init1", m_path, errno);
    watch_the_way();
    // A device that came back before the watches were set would send no
    // event: a path that names a node is tried at once. But a device that
    // opens and is gone at once would be tried over and over: one opened
    // less than kSettle ago is tried at once only if it is a node of its own.
    Node there = node_of(m_path);
    m_try_at_once = there.second != 0 && (now - m_opened_at >= kSettle || there != m_opened_node);
}

void TtyWayBack::watch_the_way()
{
    // Watching a folder again gives its watch back; only the watches no
    // longer on the way are removed (each of which then reports IN_IGNORED).
    std::vector<Watch> wanted;
    for (const std::filesystem::path& target : {std::filesystem::path(m_path), dangling_target()}) {
        if (target.empty()) continue;
        std::filesystem::path child = target.lexically_normal();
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

std::filesystem::path TtyWayBack::dangling_target() const
{
    std::error_code error;
    std::filesystem::path link(m_path);
    if (!std::filesystem::is_symlink(link, error) || std::filesystem::exists(link, error)) return {};
    std::filesystem::path target = std::filesystem::read_symlink(link, error);
    return target.is_absolute() ? target : link.parent_path() / target;
}

bool TtyWayBack::something_changed()
{
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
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
            std::string name = event->len ? event->name : "";
            for (const Watch& w : m_watches) {
                if (w.descriptor != event->wd) continue;
                // A folder on the way that went, or the name on the way.
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) || w.name == name) changed = true;
            }
        }
    }
}

std::unique_ptr<Line> TtyWayBack::try_open(Nanoseconds now)
{
    try {
        std::unique_ptr<Line> line = m_open();
        m_opened_node = node_of(m_path);
        m_opened_at = now;
        m_inotify.reset();
        m_watches.clear();
        return line;
    } catch (const SystemError&) {
        return nullptr; // not there yet, or not yet ours to open: the next change tells
    }
}

std::unique_ptr<Line> TtyWayBack::look(Nanoseconds now)
{
    if (m_try_at_once) {
        m_try_at_once = false;
        return try_open(now);
    }
    if (!m_inotify.valid() || !something_changed()) return nullptr;
    watch_the_way();
    return try_open(now);
}

} // namespace pc::line
