#pragma once
// --list: the serial devices present, for an operator to tell which is which,
// and who holds each busy one. Everything comes from sysfs (through
// libudev), udev's links in /dev/serial/by-id and by-path, and /proc; no
// device is ever opened, not even to see whether it answers.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/options.h"

namespace app {

// A process seen holding a device: its PID, and its command as the kernel
// names it (/proc/PID/comm; empty when that cannot be read).
struct Holder {
    int pid = 0;
    std::string command;

    bool operator==(const Holder&) const = default;
};

// One serial device as --list shows it. An empty field is one the kernel
// does not give for it (a platform port has no USB identity, for one).
struct SerialDevice {
    std::string path;         // /dev/ttyUSB0
    std::string by_id;        // udev's name for it by make and serial: /dev/serial/by-id/usb-...
    std::string driver;       // the kernel driver behind it: ftdi_sio, cdc_acm, serial8250...
    std::string usb_id;       // USB vendor:product, 0403:6001
    std::string manufacturer; // the USB device's own strings
    std::string product;
    std::string serial;
    bool busy = false; // another program holds it (see device_list.cpp for what can be seen)
    // udev's name for it by where it is plugged in: /dev/serial/by-path/pci-...-usb-0:4.1:1.0-port0.
    // Two adapters of one make without serial numbers share one by-id name
    // (udev gives it to one of them); each keeps its own by-path name.
    std::string by_path;
    std::string usb_port;        // its USB interface as the kernel names it: 1-4.1:1.0 (bus 1, ports 4.1, interface 0)
    std::vector<Holder> holders; // the processes seen holding it, by PID (none seen for an OFD lock)
};

// A lock held on a file, from a line of /proc/locks: the device of the file
// system that holds the file (major, minor), the file's inode, and the
// process that holds it (0 for none: an OFD lock belongs to no process).
struct HeldLock {
    unsigned dev_major = 0;
    unsigned dev_minor = 0;
    std::uint64_t inode = 0;
    int pid = 0;

    bool operator==(const HeldLock&) const = default;
};

// The serial devices present, from libudev's view of sysfs, in the order
// of their paths (/dev/ttyUSB2 before /dev/ttyUSB10). Throws
// pc::SystemError when they cannot be enumerated at all.
std::vector<SerialDevice> serial_devices();

// The locks held, read from the text of /proc/locks. Waiters for a lock and
// lines of no known form are left out.
std::vector<HeldLock> parse_proc_locks(std::string_view text);

// Who holds the device at `path` (the file a link leads to), as --list sees
// it: the processes that lock it, and those that hold it open; this
// process left out. Each list by PID, each process once.
struct DeviceHolders {
    std::vector<Holder> locking;
    std::vector<Holder> opening;
};
DeviceHolders holders_of(const std::string& path);

// --list: prints the serial devices present on `out` as `format` asks, or
// for a table a line saying there are none; exit status 0. When the devices
// cannot be enumerated at all: one line on stderr, exit status 4.
int list_devices(std::FILE* out, ListFormat format);

} // namespace app
