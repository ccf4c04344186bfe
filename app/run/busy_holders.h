#pragma once
// What to tell an operator whose device is busy: who holds it, as --list
// sees it (app/devices/device_list.h), in place of "another program".
#include <string>

namespace app {

// `message` (a line's "busy (locked by another program)") with the
// processes that hold the device at `path` named in place of "another
// program": those that lock it, else those that hold it open, "15275
// picocom". As it is when none can be seen (another user's process, an
// OFD lock).
std::string busy_message(const std::string& message, const std::string& path);

} // namespace app
