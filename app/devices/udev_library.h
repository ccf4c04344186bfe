#pragma once
// libudev, loaded when --list asks for it rather than linked: linked, the
// library and what it loads in turn would add to the resident memory of
// every run, most of which never lists a device.
#include <libudev.h>

namespace app {

struct UdevLibrary {
    decltype(&::udev_new) udev_new;
    decltype(&::udev_unref) udev_unref;
    decltype(&::udev_enumerate_new) udev_enumerate_new;
    decltype(&::udev_enumerate_unref) udev_enumerate_unref;
    decltype(&::udev_enumerate_add_match_subsystem) udev_enumerate_add_match_subsystem;
    decltype(&::udev_enumerate_scan_devices) udev_enumerate_scan_devices;
    decltype(&::udev_enumerate_get_list_entry) udev_enumerate_get_list_entry;
    decltype(&::udev_list_entry_get_next) udev_list_entry_get_next;
    decltype(&::udev_list_entry_get_name) udev_list_entry_get_name;
    decltype(&::udev_device_new_from_syspath) udev_device_new_from_syspath;
    decltype(&::udev_device_unref) udev_device_unref;
    decltype(&::udev_device_get_devnode) udev_device_get_devnode;
    decltype(&::udev_device_get_driver) udev_device_get_driver;
    decltype(&::udev_device_get_parent) udev_device_get_parent;
    decltype(&::udev_device_get_parent_with_subsystem_devtype) udev_device_get_parent_with_subsystem_devtype;
    decltype(&::udev_device_get_subsystem) udev_device_get_subsystem;
    decltype(&::udev_device_get_sysname) udev_device_get_sysname;
    decltype(&::udev_device_get_sysattr_value) udev_device_get_sysattr_value;

    // The library, loaded on the first call (libudev.so.1). Throws
    // pc::SystemError when it is missing or lacks one of these.
    static const UdevLibrary& get();
};

} // namespace app
