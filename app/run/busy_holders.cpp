/*
 * Looks up who holds a device and splices their pids and commands into a busy message, leaving the
 * text around the replaced phrase as it was.
 */
#include "app/run/busy_holders.h"

#include <string_view>
#include <vector>

#include "app/devices/device_list.h"

namespace app {

namespace {

// "15275 picocom", "15275 picocom and 15280 screen", "15275, 15280 and 15290 cu".
std::string holders_named(const std::vector<Holder>& holders)
{
    std::string text;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        // The separator goes before an entry, so the last of several gets " and ": three holders
        // read "1, 2 and 3".
        if (i > 0) text += i + 1 == holders.size() ? " and " : ", ";
        text += std::to_string(holders[i].pid);
        if (!holders[i].command.empty()) text += " " + holders[i].command;
    }
    return text;
}

} // namespace

std::string busy_message(const std::string& message, const std::string& path)
{
    static constexpr std::string_view kUnnamed = "another program";
    const std::size_t at = message.find(kUnnamed);
    // Without the phrase there is nothing to replace, and the holders are not looked up.
    if (at == std::string::npos) return message;
    const DeviceHolders holders = holders_of(path);
    const std::vector<Holder>& named = holders.locking.empty() ? holders.opening : holders.locking;
    if (named.empty()) return message;
    return message.substr(0, at) + holders_named(named) + message.substr(at + kUnnamed.size());
}

} // namespace app
