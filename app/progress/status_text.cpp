#include "app/progress/status_text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "app/text/terminal_text.h"
#include "app/text/wrapping.h"

namespace app {

namespace {

// The fewest characters a name is cut to, '~' included, beside others.
constexpr std::size_t kShortestName = 9;

bool in_trouble(const LineStatus& line)
{
    return line.counts.state == LineProgress::State::error || line.counts.frames_failed > 0;
}

// A line's words in at most `room` columns (0: no limit) if its name can
// be cut to `shortest` characters or more: a name too long loses its
// middle to a '~' (its ends tell lines apart: the kind, the port's
// number), never the count after it.
std::string segment(const LineStatus& line, std::size_t room = 0, std::size_t shortest = 2)
{
    // A device by its kernel name, as ps shows a terminal: the width is the lines'.
    std::string_view given = line.name;
    if (given.starts_with("/dev/") && given.size() > 5) given.remove_prefix(5);
    std::string name = terminal_safe(given);
    const std::string told = line.counts.state == LineProgress::State::error
                                 ? " ERROR"
                                 : " " + std::to_string(line.counts.frames_failed) + " failed";
    if (room > 0 && columns_of(name) + told.size() > room && room >= told.size() + std::max<std::size_t>(shortest, 2)) {
        const std::size_t keep = room - told.size() - 1;
        name = first_columns(name, (keep + 1) / 2) + "~" + last_columns(name, keep / 2);
    }
    return name + told;
}

// What stands for the lines not shown.
std::string rest(std::size_t lines, std::size_t troubled)
{
    if (troubled == 0) return "+" + std::to_string(lines) + " ok";
    return "+" + std::to_string(lines) + " more, " + std::to_string(troubled) + " in trouble";
}

} // namespace

std::string clock_text(pc::Nanoseconds time)
{
    const std::int64_t seconds = std::max<pc::Nanoseconds>(time, 0) / pc::kSecond;
    char text[32];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

std::string time_of_day(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::string first_failure_notice(const std::string& name, const LineProgress::Failure& failure)
{
    return terminal_safe(name) + ": first failed frame at " + time_of_day(failure.at) + ", loopback " +
           std::to_string(failure.loopback) + "\n" + wrapped(failure.what, 80, "  ", "    ");
}

std::vector<std::size_t> trouble_first(const std::vector<LineStatus>& lines)
{
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto rank = [&](std::size_t i) {
        const LineStatus& line = lines[i];
        return std::pair{line.counts.state == LineProgress::State::error ? 0
                         : in_trouble(line)                              ? 1
                                                                         : 2,
                         ~line.counts.frames_failed}; // the most failed first
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    return order;
}

std::string status_text(pc::Nanoseconds elapsed, const BurnInLimits& limits, const std::vector<LineStatus>& lines,
                        std::size_t width)
{
    std::string text = clock_text(elapsed);
    if (limits.duration > 0) {
        pc::Nanoseconds left = limits.duration - elapsed;
        text += left > 0 ? ", " + clock_text(left) + " left" : ", finishing";
    }
    std::uint64_t loopbacks = 0;
    for (const LineStatus& line : lines) loopbacks += line.counts.loopbacks;
    text += "  " + std::to_string(loopbacks);
    if (limits.repeat > 0) text += " of " + std::to_string(limits.repeat * lines.size());
    text += loopbacks == 1 && limits.repeat == 0 ? " loopback" : " loopbacks";

    const std::vector<std::size_t> order = trouble_first(lines);
    std::size_t troubled_left = 0;
    for (const LineStatus& line : lines) troubled_left += in_trouble(line) ? 1 : 0;
    for (std::size_t shown = 0; shown < order.size(); ++shown) {
        const LineStatus& line = lines[order[shown]];
        std::string next = "  " + segment(line);
        const std::size_t after = order.size() - shown - 1;
        const std::size_t troubled_after = troubled_left - (in_trouble(line) ? 1 : 0);
        // What must still fit beside it: the count of the lines after it, unless it is the last.
        const std::size_t reserve = after == 0 ? 0 : 2 + rest(after, troubled_after).size();
        // A name too long for the room left is cut, down to kShortestName;
        // a line alone is shown in what room there is ("+1 more" would tell less).
        const std::size_t used = columns_of(text);
        if (width > 0 && used + columns_of(next) + reserve > width && width > used + 2 + reserve)
            next = "  " + segment(line, width - used - 2 - reserve, order.size() == 1 ? 2 : kShortestName);
        if (width > 0 && used + columns_of(next) + reserve > width && order.size() > 1) {
            text += "  " + rest(order.size() - shown, troubled_left);
            break;
        }
        text += next;
        troubled_left = troubled_after;
    }
    if (width > 0 && columns_of(text) > width) text = first_columns(text, width);
    return text;
}

} // namespace app
