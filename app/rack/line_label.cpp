#include "app/rack/line_label.h"

namespace app {

namespace {
bool safe(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}
} // namespace

std::string file_safe(std::string_view text)
{
    std::string safe_text;
    for (char c : text) {
        if (safe(c)) safe_text += c;
        else if (!safe_text.empty() && safe_text.back() != '_') safe_text += '_';
    }
    while (!safe_text.empty() && safe_text.back() == '_') safe_text.pop_back();
    std::size_t first = safe_text.find_first_not_of("._");
    safe_text.erase(0, first == std::string::npos ? safe_text.size() : first);
    return safe_text.empty() ? "line" : safe_text;
}

const std::string& line_label(const Options& options, std::size_t i)
{
    return i < options.rack.size() ? options.rack[i].label : options.lines[i];
}

namespace {

std::string line_file_in(std::string folder, const Options& options, std::size_t i, const char* extension)
{
    if (folder.back() != '/') folder += '/';
    return folder + file_safe(line_label(options, i)) + extension;
}

} // namespace

std::string line_log_path(const Options& options, std::size_t i)
{
    return line_file_in(options.log_path, options, i, ".log");
}

std::string line_capture_path(const Options& options, std::size_t i)
{
    return line_file_in(options.capture_path, options, i, ".pcapng");
}

} // namespace app
