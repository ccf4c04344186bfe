#pragma once
// What --list prints of the devices found (app/devices/device_list): a table
// for the operator, or JSON for scripts.
//
// The table is columns two or more spaces apart, '-' for a missing value,
// and no value holds two spaces in a row, so a script splits a row at each
// run of two or more spaces (awk -F '  +'). Its default columns fit 80
// (device, state, usb, serial, usb port, held by); the wide one adds the
// driver, the device's own strings and udev's links. The JSON gives every
// field of every device as the kernel and udev gave it, null for a missing one.
#include <string>
#include <string_view>
#include <vector>

#include "app/devices/device_list.h"
#include "app/settings/options.h"

namespace app {

// A device's string as it may be shown: printable ASCII, whitespace runs as
// one space, any other character as one '?' (the strings come from the USB
// device itself, and must neither upset a terminal nor break a table's
// columns).
std::string printable(std::string_view value);

// The table of `devices`, as ListFormat::table or ListFormat::wide asks: a
// header row, then one row per device.
std::string device_table(const std::vector<SerialDevice>& devices, ListFormat format);

// The devices as one JSON document on one line:
//   {"devices": [{"device", "state", "driver", "usb", "serial", "manufacturer", "product",
//                 "usb_port", "by_id", "by_path", "held_by": [{"pid", "command"}]}, ...]}
std::string device_json(const std::vector<SerialDevice>& devices);

} // namespace app
