#include "app/devices/udev_library.h"

#include <dlfcn.h>

#include <string>

#include "pc/error.h"

namespace app {

namespace {

template <class Function> void bind(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function) throw pc::SystemError(std::string("libudev.so.1 has no ") + name);
}

UdevLibrary load()
{
    void* library = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) throw pc::SystemError(std::string("--list needs libudev: ") + dlerror());
    UdevLibrary u{};
    bind(library, "udev_new", u.udev_new);
    bind(library, "udev_unref", u.udev_unref);
    bind(library, "udev_enumerate_new", u.udev_enumerate_new);
    bind(library, "udev_enumerate_unref", u.udev_enumerate_unref);
    bind(library, "udev_enumerate_add_match_subsystem", u.udev_enumerate_add_match_subsystem);
    bind(library, "udev_enumerate_scan_devices", u.udev_enumerate_scan_devices);
    bind(library, "udev_enumerate_get_list_entry", u.udev_enumerate_get_list_entry);
    bind(library, "udev_list_entry_get_next", u.udev_list_entry_get_next);
    bind(library, "udev_list_entry_get_name", u.udev_list_entry_get_name);
    bind(library, "udev_device_new_from_syspath", u.udev_device_new_from_syspath);
    bind(library, "udev_device_unref", u.udev_device_unref);
    bind(library, "udev_device_get_devnode", u.udev_device_get_devnode);
    bind(library, "udev_device_get_driver", u.udev_device_get_driver);
    bind(library, "udev_device_get_parent", u.udev_device_get_parent);
    bind(library, "udev_device_get_parent_with_subsystem_devtype", u.udev_device_get_parent_with_subsystem_devtype);
    bind(library, "udev_device_get_subsystem", u.udev_device_get_subsystem);
    bind(library, "udev_device_get_sysname", u.udev_device_get_sysname);
    bind(library, "udev_device_get_sysattr_value", u.udev_device_get_sysattr_value);
    return u; // the library stays loaded for the rest of the run
}

} // namespace

const UdevLibrary& UdevLibrary::get()
{
    static const UdevLibrary library = load();
    return library;
}

} // namespace app
