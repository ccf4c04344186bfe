#include "pc/line/pty.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "pc/error.h"
#include "pc/line/termios_format.h"
#include "pc/line/tty.h"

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

// The link must be free, or a stale link whose pseudo-terminal nobody holds.
void check_link_free(const std::string& link)
{
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw SystemError("lstat", link, errno);
    }
    if (!S_ISLNK(st.st_mode)) throw SystemError(link + ": exists and is not a symbolic link");
    Fd other(::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (other.valid() && ::flock(other.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw SystemError(link + ": busy (another program's pseudo-terminal)");
}

void make_link(const std::string& target, const std::string& link)
{
    std::string temporary = link + ".new" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) throw SystemError("symlink", link, errno);
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw SystemError("rename", link, error);
    }
}

} // namespace

PtyLine::PtyLine(const std::string& link) : FdLine(open_master()), m_link(link)
{
    m_slave_path = slave_name(fd());
    m_slave = open_locked_tty(m_slave_path);
    termios t{};
    if (tcgetattr(m_slave.get(), &t) != 0) throw SystemError("tcgetattr", m_slave_path, errno);
    make_raw(t);
    if (tcsetattr(m_slave.get(), TCSANOW, &t) != 0) throw SystemError("tcsetattr", m_slave_path, errno);
    if (!m_link.empty()) {
        check_link_free(m_link);
        make_link(m_slave_path, m_link);
    }
}

PtyLine::~PtyLine()
{
    if (m_link.empty()) return;
    char target[PATH_MAX];
    ssize_t n = ::readlink(m_link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_slave_path) ::unlink(m_link.c_str());
}

} // namespace pc::line
