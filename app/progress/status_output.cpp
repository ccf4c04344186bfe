#include "app/progress/status_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "pc/blocking_write.h"

namespace app {

namespace {
void write_text(std::string_view text)
{
    pc::write_all(2, text.data(), text.size());
}
} // namespace

TerminalStatus::TerminalStatus() : m_saved(stderr)
{
    m_stream = ::fopencookie(this, "w", cookie_io_functions_t{nullptr, write_through, nullptr, nullptr});
    if (!m_stream) return; // no memory for a stream: the messages go as they did
    std::setvbuf(m_stream, nullptr, _IONBF, 0);
    stderr = m_stream;
}

TerminalStatus::~TerminalStatus()
{
    if (m_stream) {
        stderr = m_saved;
        std::fclose(m_stream);
    }
    std::scoped_lock lock(m_mutex);
    hide();
}

ssize_t TerminalStatus::write_through(void* self, const char* data, std::size_t size)
{
    static_cast<TerminalStatus*>(self)->write_out({data, size});
    return static_cast<ssize_t>(size);
}

void TerminalStatus::write_out(std::string_view text)
{
    if (text.empty()) return;
    std::scoped_lock lock(m_mutex);
    hide();
    write_text(text);
    m_line_start = text.back() == '\n';
    draw();
}

void TerminalStatus::hide()
{
    if (!m_shown) return;
    write_text("\r\033[K");
    m_shown = false;
}

void TerminalStatus::draw()
{
    if (!m_line_start || m_text.empty()) return; // a line of another's is under way: not in its middle
    write_text("\r" + m_text + "\033[K");
    m_shown = true;
}

void TerminalStatus::status(std::string_view text)
{
    std::scoped_lock lock(m_mutex);
    m_text = text;
    draw();
}

void TerminalStatus::notice(std::string_view text)
{
    std::scoped_lock lock(m_mutex);
    hide();
    write_text(std::string(text) + "\n");
    m_line_start = true;
    draw();
}

std::size_t TerminalStatus::width()
{
    std::size_t columns = 80;
    winsize size{};
    if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        columns = size.ws_col;
    } else if (const char* env = std::getenv("COLUMNS")) {
        long given = std::strtol(env, nullptr, 10);
        if (given > 0) columns = static_cast<std::size_t>(given);
    }
    return columns > 1 ? columns - 1 : 1;
}

void PlainStatus::notice(std::string_view text)
{
    std::string line(text);
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace app
