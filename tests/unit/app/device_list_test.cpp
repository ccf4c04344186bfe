// --list's pure parts: the locks read from /proc/locks and who holds them
// (from a table of lines, and from the kernel's own text for locks this
// test takes), and the tables and JSON it prints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/devices/device_list.h"
#include "app/devices/device_table.h"

namespace {

using app::HeldLock;

// PrintTo lets gtest show a row by its name where it would otherwise print the parameter's raw
// bytes.
struct LocksRow {
    const char* name;
    const char* text;
    std::vector<HeldLock> locks;
    friend void PrintTo(const LocksRow& row, std::ostream* out) { *out << row.name; }
};

class ProcLocks : public ::testing::TestWithParam<LocksRow> {};

TEST_P(ProcLocks, Parses)
{
    EXPECT_EQ(app::parse_proc_locks(GetParam().text), GetParam().locks) << GetParam().text;
}

// Device numbers are read as hexadecimal, the inode and the process as decimal: 103:02:77 with
// process 9 gives {0x103, 0x02, 77, 9}. The inode takes the full 64 bits, up to
// 18446744073709551615. A process of -1, or one that is no number such as 12x, becomes 0 and the
// lock is kept, while a line whose file cannot be read is dropped. The byte range, 100 to 199 in
// one row, leaves no trace in the result.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProcLocks,
    ::testing::Values(
        LocksRow{"posix_lock", "1: POSIX  ADVISORY  WRITE 716 00:1a:1069 0 EOF\n", {{0x00, 0x1a, 1069, 716}}},
        LocksRow{
            "flock_without_a_newline_at_the_end", "2: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF", {{0, 5, 3, 1234}}},
        LocksRow{"ofd_lock_of_no_process",
                 "3: OFDLCK ADVISORY  READ  -1 fd:01:18446744073709551615 0 EOF\n",
                 {{0xfd, 0x01, 18446744073709551615u, 0}}},
        LocksRow{"part_of_a_file", "4: POSIX  ADVISORY  READ  9 103:02:77 100 199\n", {{0x103, 0x02, 77, 9}}},
        LocksRow{"lease", "5: LEASE  ACTIVE    READ  42 08:11:5 0 EOF\n", {{0x08, 0x11, 5, 42}}},
        LocksRow{"waiters_hold_nothing",
                 "1: FLOCK  ADVISORY  WRITE 10 00:05:3 0 EOF\n"
                 "1: -> FLOCK  ADVISORY  WRITE 11 00:05:3 0 EOF\n" // waiting for lock 1: holds nothing
                 " 1: -> FLOCK  ADVISORY  WRITE 12 00:05:3 0 EOF\n"
                 "2: POSIX  ADVISORY  WRITE 13 00:1a:9 0 EOF\n",
                 {{0, 5, 3, 10}, {0, 0x1a, 9, 13}}},
        LocksRow{"on_no_file", "6: FLOCK  ADVISORY  WRITE 1 <none>:0 0 EOF\n", {}},
        LocksRow{"malformed_lines_skipped",
                 "7: POSIX  ADVISORY  WRITE 1 00:1g:3 0 EOF\n"  // not hex
                 "8: POSIX  ADVISORY  WRITE 1 00:1a 0 EOF\n"    // no inode
                 "9: POSIX  ADVISORY  WRITE 1 00:1a:3x 0 EOF\n" // not decimal
                 "\n"
                 "garbage\n",
                 {}},
        LocksRow{"no_process_to_name", "10: FLOCK  ADVISORY  WRITE 12x 00:05:3 0 EOF\n", {{0, 5, 3, 0}}},
        LocksRow{"empty", "", {}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// A scratch file and what /proc/locks calls it.
struct ScratchFile {
    ScratchFile()
    {
        // An array and not a pointer to a literal, since mkstemp writes the name it chose over the
        // X's.
        char name[] = "/tmp/scopetest-locks-XXXXXX";
        fd = mkstemp(name);
        // The name goes at once but the file lives until fd is closed, so a failed test leaves
        // nothing in /tmp.
        unlink(name);
        struct stat st {};
        fstat(fd, &st);
        // The same four values that a line of /proc/locks gives, so a parsed lock can be compared
        // with it whole.
        id = HeldLock{major(st.st_dev), minor(st.st_dev), st.st_ino, getpid()};
    }
    ~ScratchFile() { close(fd); }
    int fd = -1;
    HeldLock id;
};

bool listed(const HeldLock& lock)
{
    std::ifstream in("/proc/locks");
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<HeldLock> locks = app::parse_proc_locks(text.str());
    // The process and the file both have to match, so locks that other programs hold do not
    // disturb the answer.
    return std::find(locks.begin(), locks.end(), lock) != locks.end();
}

TEST(ProcLocksOfTheKernel, EachKindOfLockIsSeenWhileHeld)
{
    // One file for each kind, so that the three entries differ by inode and no lock meets another.
    ScratchFile flocked, posix, ofd;
    ASSERT_EQ(flock(flocked.fd, LOCK_EX), 0);
    // Zeroed: a start and length of 0 mean the whole file, and l_pid has to be 0 for the OFD
    // command.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(posix.fd, F_SETLK, &whole), 0);
    ASSERT_EQ(fcntl(ofd.fd, F_OFD_SETLK, &whole), 0);
    ofd.id.pid = 0; // an OFD lock is the open file's, not a process's
    EXPECT_TRUE(listed(flocked.id)) << "flock, held by this process";
    EXPECT_TRUE(listed(posix.id)) << "POSIX, held by this process";
    EXPECT_TRUE(listed(ofd.id)) << "OFD, held by none";

    ASSERT_EQ(flock(flocked.fd, LOCK_UN), 0);
    // F_SETLK and F_OFD_SETLK leave the structure as it was, so changing the type is enough to
    // release both.
    whole.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(posix.fd, F_SETLK, &whole), 0);
    ASSERT_EQ(fcntl(ofd.fd, F_OFD_SETLK, &whole), 0);
    EXPECT_FALSE(listed(flocked.id));
    EXPECT_FALSE(listed(posix.id));
    EXPECT_FALSE(listed(ofd.id));
}

// Two devices: a busy FTDI adapter with every field, held by two processes
// (one whose command could not be read), and a platform port with none.
std::vector<app::SerialDevice> two_devices()
{
    std::vector<app::SerialDevice> devices(2);
    devices[0].path = "/dev/ttyUSB10";
    devices[0].by_id = "/dev/serial/by-id/usb-FTDI_X-if00-port0";
    devices[0].by_path = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4.1:1.0-port0";
    devices[0].usb_port = "1-4.1:1.0";
    devices[0].driver = "ftdi_sio";
    devices[0].usb_id = "0403:6001";
    devices[0].manufacturer = "FTDI";
    devices[0].product = "USB UART";
    devices[0].serial = "A1";
    devices[0].busy = true;
    // An empty command shows as the bare number 4250 in the table and as null in the JSON.
    devices[0].holders = {{4242, "picocom"}, {4250, ""}};
    devices[1].path = "/dev/ttyS0";
    devices[1].driver = "serial8250";
    return devices;
}

TEST(DeviceTable, ColumnsTwoSpacesApartWithADashForWhatIsMissing)
{
    // A column is as wide as its longest cell or heading: /dev/ttyUSB10 has 13 characters, so
    // /dev/ttyS0 with 10 gets three spaces of padding and two of gap. The last column is not
    // padded, so no line ends in spaces.
    EXPECT_EQ(app::device_table(two_devices(), app::ListFormat::table),
              "device         state  usb        serial  usb port   held by\n"
              "/dev/ttyUSB10  busy   0403:6001  A1      1-4.1:1.0  4242 picocom, 4250\n"
              "/dev/ttyS0     free   -          -       -          -\n");
    EXPECT_EQ(app::device_table(two_devices(), app::ListFormat::wide),
              "device         state  driver      usb        serial  manufacturer  product   usb port   by-id"
              "                                    by-path                                                   held by\n"
              "/dev/ttyUSB10  busy   ftdi_sio    0403:6001  A1      FTDI          USB UART  1-4.1:1.0  "
              "/dev/serial/by-id/usb-FTDI_X-if00-port0  /dev/serial/by-path/pci-0000:00:14.0-usb-0:4.1:1.0-port0  "
              "4242 picocom, 4250\n"
              "/dev/ttyS0     free   serial8250  -          -       -             -         -          -"
              "                                        -                                                         -\n");
}

TEST(DeviceJson, EveryFieldAndNullForWhatIsMissing)
{
    auto devices = two_devices();
    devices[1].manufacturer = "Acme\xff\x01"; // the device's own bytes: no UTF-8, a control character
    // Parsed before it is compared, so the order of keys and the spacing do not matter here.
    const nlohmann::json document = nlohmann::json::parse(app::device_json(devices));
    // A braced list whose items are pairs starting with a string becomes an object and other lists
    // an array, which is why the empty list of holders is written as json::array(). The byte FF is
    // no UTF-8 and comes back as U+FFFD, the bytes EF BF BD; 01 is kept, since JSON can escape it.
    const nlohmann::json expected = {
        {"devices",
         {{{"device", "/dev/ttyUSB10"},
           {"state", "busy"},
           {"driver", "ftdi_sio"},
           {"usb", "0403:6001"},
           {"serial", "A1"},
           {"manufacturer", "FTDI"},
           {"product", "USB UART"},
           {"usb_port", "1-4.1:1.0"},
           {"by_id", "/dev/serial/by-id/usb-FTDI_X-if00-port0"},
           {"by_path", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4.1:1.0-port0"},
           {"held_by", {{{"pid", 4242}, {"command", "picocom"}}, {{"pid", 4250}, {"command", nullptr}}}}},
          {{"device", "/dev/ttyS0"},
           {"state", "free"},
           {"driver", "serial8250"},
           {"usb", nullptr},
           {"serial", nullptr},
           {"manufacturer", "Acme\xef\xbf\xbd\x01"},
           {"product", nullptr},
           {"usb_port", nullptr},
           {"by_id", nullptr},
           {"by_path", nullptr},
           {"held_by", nlohmann::json::array()}}}}};
    EXPECT_EQ(document, expected) << document.dump(2);
    // Here the exact text counts: without devices there is still an object with an empty array,
    // and a newline at the end.
    EXPECT_EQ(app::device_json({}), "{\"devices\":[]}\n");
}

TEST(DeviceTable, StringsFromTheDeviceCannotUpsetTheTerminalOrTheColumns)
{
    struct Row {
        const char* given;
        const char* shown;
    };
    // The euro sign's three bytes make one '?'. The literal with the byte 80 is split before its B
    // because the hex escape would take the B as one more digit.
    const Row rows[] = {
        {"Acme  Corp", "Acme Corp"},                // two spaces would split the column
        {"Acme\tCorp\r\n", "Acme Corp"},            // whitespace is one space, none at the end
        {"  Acme", "Acme"},                         // nor at the start
        {"\x1b[2JAcme", "?[2JAcme"},                // a terminal control sequence
        {"Z\xc3\xbcrich \xe2\x82\xac", "Z?rich ?"}, // one '?' per UTF-8 character
        {"A\x80"
         "B\x7f",
         "A?B?"},      // a stray continuation byte, DEL
        {" \t ", "-"}, // nothing left
    };
    for (const Row& row : rows) {
        app::SerialDevice device;
        device.path = "/dev/ttyACM0";
        device.manufacturer = row.given;
        // The wide format, as the other has no manufacturer column.
        std::string table = app::device_table({device}, app::ListFormat::wide);
        std::string body = table.substr(table.find('\n') + 1);
        // With one device the dashes are padded to their headings: driver takes 6 characters and 2
        // of gap, usb 3 and 2, serial 6 and 2.
        std::string expected_start = "/dev/ttyACM0  free   -       -    -       ";
        ASSERT_EQ(body.substr(0, expected_start.size()), expected_start) << row.given;
        std::string rest = body.substr(expected_start.size());
        // The cell ends at the first pair of spaces. This works because no expected string has two
        // in a row and the gap after a column is at least two.
        EXPECT_EQ(rest.substr(0, rest.find("  ")), row.shown) << row.given;
    }
}

} // namespace
