#pragma once
// --list: the serial devices present, for an operator to tell which is which.
// Everything comes from sysfs (through libudev), /dev/serial/by-id and /proc;
// no device is ever opened, not even to see whether it answers.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// One serial device as --list shows it. An empty field is one the kernel
// does not give for it (a platform port has no USB identity, for one).
struct SerialDevice {
    std::string path;         // /dev/ttyUSB0
    std::string by_id;        // udev's stable name for it: /dev/serial/by-id/usb-...
    std::string driver;       // the kernel driver behind it: ftdi_sio, cdc_acm, serial8250...
    std::string usb_id;       // USB vendor:product, 0403:6001
    std::string manufacturer; // the USB device's own strings
    std::string product;
    std::string serial;
    bool busy = false; // another program holds it (see device_list.cpp for what can be seen)
};

// A lock held on a file, from a line of /proc/locks: the device of the file
// system that holds the file (major, minor) and the file's inode.
struct HeldLock {
    unsigned dev_major = 0;
    unsigned dev_minor = 0;
    std::uint64_t inode = 0;

    bool operator==(const HeldLock&) const = default;
};

// The locks held, read from the text of /proc/locks. Waiters for a lock and
// lines of no known form are left out.
std::vector<HeldLock> parse_proc_locks(std::string_view text);

// The table --list prints: a header row, then one row per device.
std::string device_table(const std::vector<SerialDevice>& devices);

// --list: prints the table of the serial devices present on `out`, or a
// line saying there are none; exit status 0. When the devices cannot be
// enumerated at all: one line on stderr, exit status 2.
int list_devices(std::FILE* out);

} // namespace app
