#include "app/reports/report_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/process/standard_descriptors.h"
#include "app/reports/html.h"
#include "app/reports/junit.h"
#include "pc/blocking_write.h"
#include "pc/error.h"

namespace app {

namespace {

std::string given_text(const ReportRequest& request)
{
    const char* format = request.format == ReportFormat::junit  ? "junit"
                         : request.format == ReportFormat::html ? "html"
                                                                : "json";
    if (request.on_stdout()) return format;
    return request.format == ReportFormat::json ? request.path : format + (":" + request.path);
}

FileIdentity identity_of(const struct stat& st)
{
    return {st.st_dev, st.st_ino, {}};
}

FileIdentity standard_output_file()
{
    struct stat st {};
    if (::fstat(1, &st) != 0) return {};
    return identity_of(st);
}

// A fresh name beside `path`, created exclusively so that it can never be
// somebody else's file; an invalid Fd (errno set) when the folder takes no
// new file.
pc::Fd create_beside(const std::string& path, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + ".scopetest-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        pc::Fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.valid() || errno != EEXIST) return fd;
    }
    return pc::Fd();
}

std::string folder_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether `rest` is "PID-N" for a PID that is no process now: the name
// of its own (create_beside) of a run killed before it could remove it.
bool left_by_a_process_gone(std::string_view rest)
{
    const std::size_t dash = rest.find('-');
    auto digits = [](std::string_view s) {
        return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return false;
    const auto pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
    return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the names of their own that runs killed while they wrote (kill
// -9, an OOM kill) left beside `path`; those of a process still there
// (or of another that has its number now) stay.
void remove_left_temporaries(const std::string& path)
{
    const std::string folder = folder_of(path);
    const std::string prefix = path.substr(path.rfind('/') + 1) + ".scopetest-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(prefix) && left_by_a_process_gone(name.substr(prefix.size())))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Whether this process holds CAP_FOWNER, which lifts a sticky folder's rule.
bool owns_any_file()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// Whether a file may be renamed over `path`: in a sticky folder (/tmp, a
// shared folder) only where this user owns the file or the folder, as the
// kernel's rule has it; a file there that is another's but that this user
// may write would pass every check at the start and be refused at the end.
bool may_be_replaced(const std::string& path)
{
    struct stat folder {};
    struct stat file {};
    if (::stat(folder_of(path).c_str(), &folder) != 0 || ::stat(path.c_str(), &file) != 0) return true;
    const uid_t me = ::geteuid();
    return !(folder.st_mode & S_ISVTX) || file.st_uid == me || folder.st_uid == me || owns_any_file();
}

// Writes all of `text` at the start of a regular file, which takes it
// without blocking: in one write unless the disk fills.
bool write_at_start(int fd, std::string_view text)
{
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

ReportTarget::ReportTarget(const ReportRequest& request, const pc::EndWatch& until)
    : m_format(request.format), m_given(given_text(request)),
      m_name(request.on_stdout() ? "standard output" : request.path)
{
    if (!request.on_stdout()) {
        struct stat st {};
        if (::stat(request.path.c_str(), &st) == 0) {
            m_file = identity_of(st);
            if (m_file == standard_output_file()) {
                m_place = Place::standard_output;
            } else if (S_ISREG(st.st_mode)) {
                // A file this user may not write stays as it is, as it would to an open for writing.
                char real[PATH_MAX];
                if (!::realpath(request.path.c_str(), real) || ::access(real, W_OK) != 0)
                    throw pc::SystemError("--report", request.path, errno);
                m_final = real;
                prepare_renamed(true);
            } else {
                auto waiting = [this] {
                    std::fprintf(stderr, "scopetest: report %s: waiting for a program to read it\n", m_name.c_str());
                };
                try {
                    m_fd = pc::open_for_writing(request.path, O_CLOEXEC | O_NOCTTY, until, waiting);
                } catch (const pc::SystemError& e) {
                    if (e.error_number() == 0) throw;
                    throw pc::SystemError("--report", request.path, e.error_number());
                }
                if (::fstat(m_fd.get(), &st) == 0) m_file = identity_of(st); // the file opened, whatever the name
                m_place = Place::straight;
            }
        } else if (errno == ENOENT) {
            m_final = pc::name_behind_links(request.path);
            struct stat folder {};
            if (::stat(folder_of(m_final).c_str(), &folder) != 0)
                throw pc::SystemError("--report", request.path, errno);
            m_file = {folder.st_dev, folder.st_ino, m_final.substr(m_final.rfind('/') + 1)};
            prepare_renamed(false);
        } else {
            throw pc::SystemError("--report", request.path, errno);
        }
        if (m_place != Place::standard_output) return;
    }
    m_file = standard_output_file();
    if (was_closed_at_start(1)) throw pc::SystemError("--report " + m_given + ": standard output is closed");
}

// Tries the folder with a name of its own; where it takes none, or where a
// name of its own may not be renamed over the file there (another user's,
// in a sticky folder), that file is written in place.
void ReportTarget::prepare_renamed(bool exists)
{
    std::string temporary;
    pc::Fd probe = create_beside(m_final, temporary);
    if (probe.valid()) {
        ::unlink(temporary.c_str());
        remove_left_temporaries(m_final);
        if (!exists || may_be_replaced(m_final)) {
            m_place = Place::renamed;
            return;
        }
    }
    // Read too, so that what a write that fails wrote over can be put back.
    if (exists) m_fd = pc::Fd(::open(m_final.c_str(), O_RDWR | O_CLOEXEC));
    if (exists && !m_fd.valid() && errno == EACCES) m_fd = pc::Fd(::open(m_final.c_str(), O_WRONLY | O_CLOEXEC));
    if (!m_fd.valid()) throw pc::SystemError("--report", m_name, errno);
    m_place = Place::in_place;
}

bool ReportTarget::on_standard_output() const
{
    return m_place == Place::standard_output;
}

bool ReportTarget::takes_checkpoints() const
{
    return m_place == Place::renamed || m_place == Place::in_place;
}

bool ReportTarget::write(const nlohmann::json& document, const pc::EndWatch& until)
{
    std::string text = m_format == ReportFormat::junit  ? junit_text(document)
                       : m_format == ReportFormat::html ? html_text(document)
                                                        : document.dump() + "\n";
    switch (m_place) {
    case Place::standard_output: return pc::write_all(1, text.data(), text.size(), until);
    case Place::straight: return pc::write_all(m_fd.get(), text.data(), text.size(), until);
    case Place::in_place: return write_in_place(text);
    case Place::renamed: break;
    }
    return write_renamed(text, until);
}

// Over the old text, so that a whole report is there at every moment but
// the one write: the new text with blanks to the old one's length (JSON,
// XML and HTML may end in blanks), then cut to its own. Where it cannot be
// written whole (a full disk), what it wrote over is put back.
bool ReportTarget::write_in_place(const std::string& text)
{
    const int fd = m_fd.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const auto old_size = static_cast<std::size_t>(st.st_size);
    std::string old(std::min(old_size, text.size()), '\0');
    ssize_t kept = ::pread(fd, old.data(), old.size(), 0);
    old.resize(kept > 0 ? static_cast<std::size_t>(kept) : 0);
    std::string padded = text;
    if (padded.size() < old_size) padded.append(old_size - padded.size(), ' ');
    if (write_at_start(fd, padded) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0)
        return true;
    const int error = errno;
    if (write_at_start(fd, old)) {
        [[maybe_unused]] int cut = ::ftruncate(fd, static_cast<off_t>(old_size)); // its own length again
    }
    errno = error;
    return false;
}

// The text under a name of its own beside the file, on the disk, then
// renamed over it with the file's permissions.
bool ReportTarget::write_renamed(const std::string& text, const pc::EndWatch& until)
{
    std::string temporary;
    pc::Fd fd = create_beside(m_final, temporary);
    if (!fd.valid()) return false;
    struct stat st {};
    if (::stat(m_final.c_str(), &st) == 0) ::fchmod(fd.get(), st.st_mode & 07777);
    if (pc::write_all(fd.get(), text.data(), text.size(), until) && ::fsync(fd.get()) == 0 &&
        ::rename(temporary.c_str(), m_final.c_str()) == 0)
        return true;
    int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
}

Reports::Reports(const Options& options, const pc::EndWatch& until, const pc::Ending& ending)
    : m_until(until), m_ending(ending)
{
    for (const ReportRequest& request : options.reports) {
        const ReportTarget& target = m_targets.emplace_back(request, until);
        for (const ReportTarget& other : m_targets) {
            if (&other == &target || other.file() != target.file()) continue;
            if (other.on_standard_output() && target.on_standard_output())
                throw pc::SystemError("two reports on standard output (--report " + other.given() + " and --report " +
                                      target.given() + "); give each but one a file");
            throw pc::SystemError("--report " + other.given() + " and --report " + target.given() +
                                  " are one file; give each its own");
        }
    }
}

bool Reports::on_standard_output() const
{
    for (const ReportTarget& target : m_targets) {
        if (target.on_standard_output()) return true;
    }
    return false;
}

bool Reports::take_checkpoints() const
{
    for (const ReportTarget& target : m_targets) {
        if (target.takes_checkpoints()) return true;
    }
    return false;
}

void Reports::checkpoint(const nlohmann::json& document)
{
    for (ReportTarget& target : m_targets) {
        if (target.takes_checkpoints()) target.write(document, m_until);
    }
}

bool Reports::write(const nlohmann::json& document)
{
    bool written = true;
    for (ReportTarget& target : m_targets) {
        if (target.write(document, m_until)) continue;
        if (errno == EINTR && m_ending.signal_number())
            std::fprintf(stderr, "scopetest: report %s: not written whole: cut short by signal %d\n",
                         target.name().c_str(), m_ending.signal_number());
        else std::fprintf(stderr, "scopetest: report %s: %s\n", target.name().c_str(), std::strerror(errno));
        written = false;
    }
    return written;
}

} // namespace app
