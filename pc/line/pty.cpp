#include "pc/line/pty.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "pc/error.h"
#include "pc/line/termios_format.h"
#include "pc/line/tty.h"
#include "pc/line/tty_format.h"

namespace pc::line {

namespace {

Fd open_master()
{
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master.valid()) throw SystemError("posix_openpt", "", errno);
    if (::grantpt(master.get()) != 0) throw SystemError("grantpt", "", errno);
    if (::unlockpt(master.get()) != 0) throw SystemError("unlockpt", "", errno);
    return master;
}

std::string slave_name(int master)
{
    char name[PATH_MAX];
    if (::ptsname_r(master, name, sizeof name) != 0) throw SystemError("ptsname", "", errno);
    return name;
}

constexpr std::string_view kPtsFolder = "/dev/pts/";

std::string link_target(const std::string& link)
{
    char target[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) throw SystemError("readlink", link, errno);
    return std::string(target, static_cast<std::size_t>(n));
}

// LINK must be free, or a link this program made that is provably stale:
// a symbolic link to a pseudo-terminal under /dev/pts that is gone, or to
// our own (a run killed before it could remove its link left one to the
// number we now have). Returns whether such a link is there to be
// replaced; anything else at LINK is refused and left as it is. A
// pseudo-terminal that is there is somebody's, locked or not (socat holds
// its master without a lock).
bool check_link(const std::string& link, dev_t own_slave)
{
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        throw SystemError("lstat", link, errno);
    }
    if (!S_ISLNK(st.st_mode)) throw SystemError(link + ": exists and is not a symbolic link");
    std::string target = link_target(link);
    std::string_view name = std::string_view(target).substr(std::min(target.size(), kPtsFolder.size()));
    if (!target.starts_with(kPtsFolder) || name.empty() || name.find('/') != std::string_view::npos)
        throw SystemError(link + ": exists and points to " + target + ", not to a pseudo-terminal");
    struct stat pts {};
    if (::lstat(target.c_str(), &pts) != 0) {
        if (errno == ENOENT) return true;
        throw SystemError("lstat", target, errno);
    }
    if (!is_pty_slave(pts)) throw SystemError(link + ": exists and points to " + target + ", not to a pseudo-terminal");
    if (pts.st_rdev != own_slave)
        throw SystemError(link + ": busy (another program's pseudo-terminal, " + target + ")");
    return true;
}

// A stale link is replaced at once by renaming a new link over it. The new
// link is made under a name nobody has: symlink() never replaces what is
// there, so a name that exists is passed over, never removed.
void make_link(const std::string& target, const std::string& link, bool replace)
{
    if (!replace) {
        if (::symlink(target.c_str(), link.c_str()) != 0) throw SystemError("symlink", link, errno);
        return;
    }
    constexpr int kTries = 100;
    std::string temporary;
    for (int i = 0;; ++i) {
        temporary = link + ".new" + std::to_string(::getpid()) + "-" + std::to_string(i);
        if (::symlink(target.c_str(), temporary.c_str()) == 0) break;
        if (errno != EEXIST || i + 1 == kTries) throw SystemError("symlink", temporary, errno);
    }
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw SystemError("rename", link, error);
    }
}

} // namespace

PtyLine::PtyLine(const std::string& link, bool learns_far_end)
    : FdLine(open_master()), m_link(link), m_packets(learns_far_end)
{
    m_slave_path = slave_name(fd());
    m_slave = open_locked_tty(m_slave_path);
    termios t{};
    if (tcgetattr(m_slave.get(), &t) != 0) throw SystemError("tcgetattr", m_slave_path, errno);
    make_raw(t);
    // Each change of the slave's termios then wakes the master with a packet.
    if (m_packets) t.c_lflag |= EXTPROC;
    if (tcsetattr(m_slave.get(), TCSANOW, &t) != 0) throw SystemError("tcsetattr", m_slave_path, errno);
    int on = 1;
    if (m_packets && ::ioctl(fd(), TIOCPKT, &on) != 0) throw SystemError("TIOCPKT", m_slave_path, errno);
    if (!m_link.empty()) {
        struct stat own {};
        if (::fstat(m_slave.get(), &own) != 0) throw SystemError("fstat", m_slave_path, errno);
        make_link(m_slave_path, m_link, check_link(m_link, own.st_rdev));
    }
}

Reading PtyLine::receive(Nanoseconds now, std::size_t most, std::vector<TimedByte>& into)
{
    if (!m_packets) return FdLine::receive(now, most, into);
    if (silent() || most == 0) return {};
    // A packet: its first byte says what it is; data follows TIOCPKT_DATA.
    std::uint8_t packet[kReadChunk + 1];
    const std::size_t asked = std::min(most, kReadChunk);
    const ssize_t n = read_some(fd(), packet, asked + 1);
    if (n <= 0) {
        if (n == 0 || errno != EAGAIN) go_silent();
        return {};
    }
    if (packet[0] != TIOCPKT_DATA) {
        // The slave's termios changed (or its queues were flushed, which tells nothing).
        if (packet[0] & TIOCPKT_IOCTL) m_far_end = read_format(m_slave.get());
        return {};
    }
    const auto count = static_cast<std::size_t>(n - 1);
    append_read(std::span(packet + 1, count), now, into);
    return {0, count < asked};
}

std::string PtyLine::absent_far_end() const
{
    int unread = 0;
    if (::ioctl(m_slave.get(), FIONREAD, &unread) != 0 || unread <= 0) return {};
    return "nobody reads " + m_slave_path + " (what was sent waits there unread)";
}

PtyLine::~PtyLine()
{
    if (m_link.empty()) return;
    char target[PATH_MAX];
    ssize_t n = ::readlink(m_link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_slave_path) ::unlink(m_link.c_str());
}

} // namespace pc::line
