#include "app/devices/device_list.h"

#include <dirent.h>
#include <libudev.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>

#include "app/devices/device_table.h"
#include "app/settings/exit_status.h"
#include "pc/error.h"

namespace app {

namespace {

// Owners of libudev's reference-counted objects.
struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
};
struct EnumerateUnref {
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
struct DeviceUnref {
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
struct DirClose {
    void operator()(DIR* d) const { closedir(d); }
};

// The names in a folder, less "." and ".."; none when it cannot be read.
std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirClose> dir(opendir(folder.c_str()));
    if (!dir) return names;
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

// What a symbolic link holds; empty when `path` is none.
std::string link_target(const std::string& path)
{
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// An absolute path with "." and ".." taken out, by name only.
std::string normal_path(std::string_view path)
{
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        std::size_t end = std::min(path.find('/'), path.size());
        std::string_view part = path.substr(0, end);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    std::string normal;
    for (std::string_view part : parts) normal += "/" + std::string(part);
    return normal.empty() ? "/" : normal;
}

std::string_view text_or_empty(const char* text)
{
    return text ? std::string_view(text) : std::string_view();
}

// The device that a tty belongs to, when it is a real port: its parent,
// past the serial core's own port and controller devices (the serial-base
// bus of Linux 6.3 on, which stands between every UART's tty and its
// hardware), and bound to a driver. Virtual consoles, ptys and the like
// have no parent in sysfs, so they have none.
udev_device* hardware_of(udev_device* tty)
{
    udev_device* parent = udev_device_get_parent(tty);
    while (parent && text_or_empty(udev_device_get_subsystem(parent)) == "serial-base")
        parent = udev_device_get_parent(parent);
    return parent && udev_device_get_driver(parent) ? parent : nullptr;
}

// Every port of the serial core has a "type" attribute, the UART found
// there; 0 (PORT_UNKNOWN) is none. The kernel makes /dev/ttyS0..3 at the
// PC's legacy addresses whether or not a UART answers there, so only the
// type tells a real port from an empty one. Ports of other drivers (USB
// serial, CDC-ACM) have no such attribute.
bool has_uart(udev_device* tty)
{
    const char* type = udev_device_get_sysattr_value(tty, "type");
    return !type || std::string_view(type) != "0";
}

// The links in a folder of udev's (/dev/serial/by-id/, by-path/), each
// keyed by the device node it names. udev makes them relative
// ("../../ttyUSB0"); they are resolved by name only.
using Links = std::vector<std::pair<std::string, std::string>>;
Links links_in(const std::string& folder)
{
    Links links;
    for (const std::string& name : names_in(folder)) {
        std::string target = link_target(folder + name);
        if (target.empty()) continue;
        links.emplace_back(normal_path(target.starts_with('/') ? target : folder + target), folder + name);
    }
    std::sort(links.begin(), links.end());
    return links;
}

std::string link_to(const Links& links, const std::string& node)
{
    auto it = std::lower_bound(links.begin(), links.end(), std::make_pair(node, std::string()));
    return it != links.end() && it->first == node ? it->second : std::string();
}

// What stat() tells of a file, enough to know two names for the same device.
struct NodeId {
    dev_t file_system = 0;
    ino_t inode = 0;
    dev_t device = 0; // a character device's number, else 0
};

std::optional<NodeId> node_id_of(const char* path)
{
    struct stat st {};
    if (::stat(path, &st) != 0) return std::nullopt;
    return NodeId{st.st_dev, st.st_ino, S_ISCHR(st.st_mode) ? st.st_rdev : 0};
}

// The same node, or another node for the same character device.
bool same_device(const NodeId& a, const NodeId& b)
{
    return (a.file_system == b.file_system && a.inode == b.inode) || (a.device != 0 && a.device == b.device);
}

// A file under /dev that a process holds open.
struct OpenFile {
    NodeId id;
    int pid = 0;
};

// The files under /dev that processes hold open, as far as we may look:
// each /proc/PID/fd entry is a link that names the open file, and stat()
// through it tells that file's identity without opening it. Only links
// into /dev are followed, so that a descriptor on a network file system
// that does not answer cannot stall the listing. The descriptors of another
// user's processes cannot be read unless we are root; processes that end
// meanwhile are skipped.
std::vector<OpenFile> open_device_files()
{
    std::vector<OpenFile> open;
    for (const std::string& pid : names_in("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string folder = "/proc/" + pid + "/fd/";
        for (const std::string& fd : names_in(folder)) {
            if (!link_target(folder + fd).starts_with("/dev/")) continue;
            auto id = node_id_of((folder + fd).c_str());
            int number = 0;
            std::from_chars(pid.data(), pid.data() + pid.size(), number);
            if (id) open.push_back({*id, number});
        }
    }
    return open;
}

// The whole of a file; empty when it cannot be read.
std::string text_of_file(const char* path)
{
    std::string text;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "r"), std::fclose);
    if (!file) return text;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get())) text.append(buffer, got);
    return text;
}

// A process's command as the kernel names it; empty when it cannot be read
// (the process has ended, or /proc hides it).
std::string command_of(int pid)
{
    std::string command = text_of_file(("/proc/" + std::to_string(pid) + "/comm").c_str());
    if (!command.empty() && command.back() == '\n') command.pop_back();
    return command;
}

// The processes whose locks are on the node (/proc/locks lists every flock,
// POSIX and OFD lock in the system, whoever holds it, and any user may read
// it); whether any lock is, an OFD lock naming no process.
bool locked(const NodeId& node, const std::vector<HeldLock>& locks, std::vector<int>& pids)
{
    bool any = false;
    for (const HeldLock& lock : locks) {
        if (lock.dev_major != major(node.file_system) || lock.dev_minor != minor(node.file_system) ||
            lock.inode != node.inode)
            continue;
        any = true;
        if (lock.pid > 0) pids.push_back(lock.pid);
    }
    return any;
}

// The processes whose descriptors we may read that hold the device open;
// whether any does.
bool held_open(const NodeId& node, const std::vector<OpenFile>& open, std::vector<int>& pids)
{
    bool any = false;
    for (const OpenFile& file : open) {
        if (!same_device(file.id, node)) continue;
        any = true;
        pids.push_back(file.pid);
    }
    return any;
}

// The holders of those PIDs, each once, by PID; this process left out.
std::vector<Holder> holders_by_pid(std::vector<int> pids)
{
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<Holder> holders;
    for (int pid : pids) {
        if (pid != ::getpid()) holders.push_back({pid, command_of(pid)});
    }
    return holders;
}

// Busy: a lock on the node, or the device open in a process whose
// descriptors we may read. A program of another user that holds the device
// open without a lock is not seen. The holders are the processes of those
// locks and descriptors, each once; an OFD lock names none.
void find_holders(SerialDevice& device, const NodeId& node, const std::vector<HeldLock>& locks,
                  const std::vector<OpenFile>& open)
{
    std::vector<int> pids;
    const bool is_locked = locked(node, locks, pids);
    const bool is_open = held_open(node, open, pids);
    device.busy = is_locked || is_open;
    device.holders = holders_by_pid(std::move(pids));
}

// "/dev/ttyUSB2" before "/dev/ttyUSB10": the trailing number as a number.
auto sort_key(const std::string& path)
{
    std::size_t digits = path.find_last_not_of("0123456789") + 1;
    unsigned long number = 0;
    std::from_chars(path.data() + digits, path.data() + path.size(), number);
    return std::make_tuple(std::string_view(path).substr(0, digits), number, std::string_view(path));
}

} // namespace

std::vector<SerialDevice> serial_devices()
{
    // Every Linux system has tty devices (the consoles, ptmx), so a missing
    // class means no sysfs to read, not a machine without serial ports.
    struct stat tty_class {};
    if (::stat("/sys/class/tty", &tty_class) != 0) throw pc::SystemError("stat", "/sys/class/tty", errno);
    std::unique_ptr<udev, UdevUnref> context(udev_new());
    if (!context) throw pc::SystemError(std::string("udev_new: ") + std::strerror(errno));
    std::unique_ptr<udev_enumerate, EnumerateUnref> scan(udev_enumerate_new(context.get()));
    if (!scan) throw pc::SystemError(std::string("udev_enumerate_new: ") + std::strerror(errno));
    int result = udev_enumerate_add_match_subsystem(scan.get(), "tty");
    if (result >= 0) result = udev_enumerate_scan_devices(scan.get());
    if (result < 0) throw pc::SystemError("udev_enumerate_scan_devices", "tty", -result);

    const Links by_id = links_in("/dev/serial/by-id/");
    const Links by_path = links_in("/dev/serial/by-path/");
    const std::vector<HeldLock> locks = parse_proc_locks(text_of_file("/proc/locks"));
    const std::vector<OpenFile> open = open_device_files();
    std::vector<SerialDevice> devices;
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(scan.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
        // A device that went away since the scan is simply not listed.
        std::unique_ptr<udev_device, DeviceUnref> tty(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!tty || !udev_device_get_devnode(tty.get())) continue;
        udev_device* hardware = hardware_of(tty.get());
        if (!hardware || !has_uart(tty.get())) continue;

        SerialDevice device;
        device.path = udev_device_get_devnode(tty.get());
        device.by_id = link_to(by_id, device.path);
        device.by_path = link_to(by_path, device.path);
        device.driver = udev_device_get_driver(hardware);
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device")) {
            auto attribute = [usb](const char* name) {
                return std::string(text_or_empty(udev_device_get_sysattr_value(usb, name)));
            };
            std::string vendor = attribute("idVendor"), product = attribute("idProduct");
            if (!vendor.empty() && !product.empty()) device.usb_id = vendor + ":" + product;
            device.manufacturer = attribute("manufacturer");
            device.product = attribute("product");
            device.serial = attribute("serial");
        }
        if (udev_device* interface = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_interface"))
            device.usb_port = text_or_empty(udev_device_get_sysname(interface));
        if (auto node = node_id_of(device.path.c_str())) find_holders(device, *node, locks, open);
        devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return sort_key(a.path) < sort_key(b.path); });
    return devices;
}

namespace {

// One field of a line of /proc/locks of the form MAJOR:MINOR:INODE (hex,
// hex, decimal), the file that the lock is on.
std::optional<HeldLock> file_of_lock(std::string_view field)
{
    HeldLock lock;
    const char* p = field.data();
    const char* end = field.data() + field.size();
    auto [after_major, major_error] = std::from_chars(p, end, lock.dev_major, 16);
    if (major_error != std::errc() || after_major == end || *after_major != ':') return std::nullopt;
    auto [after_minor, minor_error] = std::from_chars(after_major + 1, end, lock.dev_minor, 16);
    if (minor_error != std::errc() || after_minor == end || *after_minor != ':') return std::nullopt;
    auto [after_inode, inode_error] = std::from_chars(after_minor + 1, end, lock.inode, 10);
    if (inode_error != std::errc() || after_inode != end) return std::nullopt;
    return lock;
}

// A line such as "3: FLOCK  ADVISORY  WRITE 1234 00:05:1049 0 EOF". A line
// with a "->" field is a process waiting for the lock of the line above it.
// The field before the file is the holder's PID (-1 for an OFD lock).
std::optional<HeldLock> lock_of_line(std::string_view line)
{
    std::optional<HeldLock> lock;
    std::string_view before;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        std::size_t stop = std::min(line.find_first_of(" \t", start), line.size());
        std::string_view field = line.substr(start, stop - start);
        if (field == "->") return std::nullopt;
        if (!lock && (lock = file_of_lock(field))) {
            int pid = 0;
            auto [end, error] = std::from_chars(before.data(), before.data() + before.size(), pid);
            lock->pid = error == std::errc() && end == before.data() + before.size() && pid > 0 ? pid : 0;
        }
        before = field;
        at = stop;
    }
    return lock;
}

} // namespace

std::vector<HeldLock> parse_proc_locks(std::string_view text)
{
    std::vector<HeldLock> locks;
    while (!text.empty()) {
        std::size_t end = std::min(text.find('\n'), text.size());
        if (auto lock = lock_of_line(text.substr(0, end))) locks.push_back(*lock);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return locks;
}

DeviceHolders holders_of(const std::string& path)
{
    const std::optional<NodeId> node = node_id_of(path.c_str());
    if (!node) return {};
    std::vector<int> locking, opening;
    locked(*node, parse_proc_locks(text_of_file("/proc/locks")), locking);
    held_open(*node, open_device_files(), opening);
    return {holders_by_pid(std::move(locking)), holders_by_pid(std::move(opening))};
}

int list_devices(std::FILE* out, ListFormat format)
{
    std::vector<SerialDevice> devices;
    try {
        devices = serial_devices();
    } catch (const pc::SystemError& e) {
        std::fprintf(stderr, "scopetest: --list: cannot enumerate the serial devices: %s\n", e.what());
        return kUntested;
    }
    const std::string text = format == ListFormat::json ? device_json(devices)
                             : devices.empty()          ? "no serial devices found\n"
                                                        : device_table(devices, format);
    std::fputs(text.c_str(), out);
    if (std::fflush(out) != 0) {
        std::fprintf(stderr, "scopetest: --list: %s\n", std::strerror(errno));
        return kUntested;
    }
    return kPassed;
}

} // namespace app
