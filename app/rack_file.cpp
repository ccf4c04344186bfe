#include "app/rack_file.h"

// The parser compiled into this file alone, so the program needs no shared
// library for it and loads none of it unless a rack file is read.
#define TOML_HEADER_ONLY 1
#define TOML_FLOAT_CHARCONV 1 // numbers without streams, as integers are already
#define TOML_ENABLE_FORMATTERS 0
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <toml++/toml.h>

#include "app/process/signals.h"
#include "pc/fd.h"

namespace app {

namespace {

std::string where(const std::string& path, const toml::source_region& source)
{
    return path + ":" + std::to_string(source.begin.line) + ":" + std::to_string(source.begin.column);
}

// Every key of a table is one the rack knows: a typo is not left unread.
void only_keys(const std::string& path, const toml::table& table, std::initializer_list<std::string_view> known)
{
    for (const auto& [key, node] : table) {
        if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
        std::string names;
        for (std::string_view k : known) names += (names.empty() ? "" : ", ") + std::string(k);
        throw BadRackFile(where(path, key.source()) + ": unknown key '" + std::string(key.str()) + "' (" + names + ")");
    }
}

// A value given as a string or a whole number, as text: "8h", 115200.
std::optional<RackValue> text_of(const std::string& path, const toml::table& table, std::string_view key)
{
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    if (auto text = node->value<std::string>(); text && node->is_string())
        return RackValue{*text, where(path, node->source())};
    if (auto number = node->value<std::int64_t>(); number && node->is_integer())
        return RackValue{std::to_string(*number), where(path, node->source())};
    throw BadRackFile(where(path, node->source()) + ": " + std::string(key) + " is a string or a whole number");
}

// The ending signals blocked while the file is read, and read from a
// descriptor that the reading waits on beside the file's.
class SignalsWhileReading {
public:
    SignalsWhileReading()
    {
        const sigset_t ending = SignalWatcher::ending_signals();
        pthread_sigmask(SIG_BLOCK, &ending, &m_before);
        m_fd = pc::Fd(::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK));
    }
    SignalsWhileReading(const SignalsWhileReading&) = delete;
    SignalsWhileReading& operator=(const SignalsWhileReading&) = delete;
    ~SignalsWhileReading() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }

    int fd() const { return m_fd.get(); }
    // The signal that came, or 0.
    int taken() const
    {
        signalfd_siginfo info{};
        return ::read(m_fd.get(), &info, sizeof info) == sizeof info ? static_cast<int>(info.ssi_signo) : 0;
    }

private:
    sigset_t m_before{};
    pc::Fd m_fd;
};

// The file's text: a regular file's or a FIFO's (read without blocking, so
// that a signal ends a wait for its writer), no more than a rack needs.
// Read here rather than by toml++'s own file reading, whose streams would
// bring the C++ runtime's locales into the program.
std::string rack_file_text(const std::string& path)
{
    auto too_big = [&] {
        return BadRackFile(path + ": larger than a rack file needs (" + std::to_string(kMostRackFileBytes >> 20) +
                           " MiB at most)");
    };
    // Looked at before it is opened: opening a device (a tty) is not harmless.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw BadRackFile(path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) throw BadRackFile(path + ": not a regular file or a FIFO");
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) > kMostRackFileBytes) throw too_big();
    SignalsWhileReading signals;
    pc::Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) throw BadRackFile(path + ": " + std::strerror(errno));
    if (::fstat(file.get(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)))
        throw BadRackFile(path + ": not a regular file or a FIFO"); // another file there since
    std::string text;
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{file.get(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) throw BadRackFile(path + ": " + std::strerror(errno));
        if (int signal = signals.taken())
            throw RackFileSignalled(path + ": reading ended by signal " + std::to_string(signal), signal);
        if (!fds[0].revents) continue;
        ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) throw BadRackFile(path + ": " + std::strerror(errno));
        if (got == 0) return text;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > kMostRackFileBytes) throw too_big();
    }
}

} // namespace

RackFile read_rack_file(const std::string& path)
{
    const std::string text = rack_file_text(path);
    toml::table document;
    try {
        document = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        const toml::source_position& at = e.source().begin;
        if (!at) throw BadRackFile(path + ": " + std::string(e.description()));
        throw BadRackFile(path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                          std::string(e.description()));
    }
    only_keys(path, document, {"for", "repeat", "baud", "stop_on_fail", "reports", "line"});
    RackFile rack;
    rack.baud = text_of(path, document, "baud");
    rack.duration = text_of(path, document, "for");
    rack.repeat = text_of(path, document, "repeat");
    if (const toml::node* stop = document.get("stop_on_fail")) {
        if (!stop->is_boolean()) throw BadRackFile(where(path, stop->source()) + ": stop_on_fail is true or false");
        rack.stop_on_fail = *stop->value<bool>();
    }
    if (const toml::node* reports = document.get("reports")) {
        const toml::array* list = reports->as_array();
        if (!list) throw BadRackFile(where(path, reports->source()) + ": reports is a list, as [\"json:night.json\"]");
        for (const toml::node& report : *list) {
            if (!report.is_string())
                throw BadRackFile(where(path, report.source()) + ": each report is a string, as --report takes");
            rack.reports.push_back({*report.value<std::string>(), where(path, report.source())});
        }
    }
    const toml::node* lines = document.get("line");
    const toml::array* list = lines ? lines->as_array() : nullptr;
    if (!list || list->empty()) throw BadRackFile(path + ": no [[line]] in it; each line of the rack is one");
    for (const toml::node& entry : *list) {
        const toml::table* table = entry.as_table();
        if (!table) throw BadRackFile(where(path, entry.source()) + ": each line is a [[line]] table");
        only_keys(path, *table, {"line", "label", "baud"});
        std::optional<RackValue> line = text_of(path, *table, "line");
        if (!line || line->text.empty())
            throw BadRackFile(where(path, entry.source()) + ": a [[line]] needs line = \"...\", the line to test");
        RackLine rack_line{*line, line->text, text_of(path, *table, "baud")};
        if (std::optional<RackValue> label = text_of(path, *table, "label")) {
            if (label->text.empty()) throw BadRackFile(label->where + ": a label is not empty");
            rack_line.label = label->text;
        }
        rack.lines.push_back(std::move(rack_line));
    }
    return rack;
}

} // namespace app
