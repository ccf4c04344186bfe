#pragma once
// What to tell an operator whom a device refused (EACCES): the group the
// device belongs to, how to join it, and where to see the devices.
#include <string>

namespace app {

// A message of its own, after the one that says the device refused; empty
// when the path cannot be looked at.
std::string permission_hint(const std::string& path);

} // namespace app
