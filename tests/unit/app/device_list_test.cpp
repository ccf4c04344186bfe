// --list's pure parts: the locks read from /proc/locks (from a table of
// lines, and from the kernel's own text for locks this test takes), and
// the table it prints.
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

#include "app/devices/device_list.h"

namespace {

using app::HeldLock;

struct LocksRow {
    const char* text;
    std::vector<HeldLock> locks;
};

class ProcLocks : public ::testing::TestWithParam<LocksRow> {};

TEST_P(ProcLocks, Parses)
{
    EXPECT_EQ(app::parse_proc_locks(GetParam().text), GetParam().locks) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProcLocks,
    ::testing::Values(LocksRow{"1: POSIX  ADVISORY  WRITE 716 00:1a:1069 0 EOF\n", {{0x00, 0x1a, 1069}}},
                      LocksRow{"2: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF", {{0, 5, 3}}}, // no newline at the end
                      LocksRow{"3: OFDLCK ADVISORY  READ  -1 fd:01:18446744073709551615 0 EOF\n",
                               {{0xfd, 0x01, 18446744073709551615u}}}, // an OFD lock has no process
                      LocksRow{"4: POSIX  ADVISORY  READ  9 103:02:77 100 199\n",
                               {{0x103, 0x02, 77}}}, // part of a file
                      LocksRow{"5: LEASE  ACTIVE    READ  42 08:11:5 0 EOF\n", {{0x08, 0x11, 5}}},
                      LocksRow{"1: FLOCK  ADVISORY  WRITE 10 00:05:3 0 EOF\n"
                               "1: -> FLOCK  ADVISORY  WRITE 11 00:05:3 0 EOF\n" // waiting for lock 1: holds nothing
                               " 1: -> FLOCK  ADVISORY  WRITE 12 00:05:3 0 EOF\n"
                               "2: POSIX  ADVISORY  WRITE 13 00:1a:9 0 EOF\n",
                               {{0, 5, 3}, {0, 0x1a, 9}}},
                      LocksRow{"6: FLOCK  ADVISORY  WRITE 1 <none>:0 0 EOF\n", {}}, // on no file
                      LocksRow{"7: POSIX  ADVISORY  WRITE 1 00:1g:3 0 EOF\n"        // not hex
                               "8: POSIX  ADVISORY  WRITE 1 00:1a 0 EOF\n"          // no inode
                               "9: POSIX  ADVISORY  WRITE 1 00:1a:3x 0 EOF\n"       // not decimal
                               "\n"
                               "garbage\n",
                               {}},
                      LocksRow{"", {}}));

// A scratch file and what /proc/locks calls it.
struct ScratchFile {
    ScratchFile()
    {
        char name[] = "/tmp/scopetest-locks-XXXXXX";
        fd = mkstemp(name);
        unlink(name);
        struct stat st {};
        fstat(fd, &st);
        id = HeldLock{major(st.st_dev), minor(st.st_dev), st.st_ino};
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
    return std::find(locks.begin(), locks.end(), lock) != locks.end();
}

TEST(ProcLocksOfTheKernel, EachKindOfLockIsSeenWhileHeld)
{
    ScratchFile flocked, posix, ofd;
    ASSERT_EQ(flock(flocked.fd, LOCK_EX), 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(posix.fd, F_SETLK, &whole), 0);
    ASSERT_EQ(fcntl(ofd.fd, F_OFD_SETLK, &whole), 0);
    EXPECT_TRUE(listed(flocked.id)) << "flock";
    EXPECT_TRUE(listed(posix.id)) << "POSIX";
    EXPECT_TRUE(listed(ofd.id)) << "OFD";

    ASSERT_EQ(flock(flocked.fd, LOCK_UN), 0);
    whole.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(posix.fd, F_SETLK, &whole), 0);
    ASSERT_EQ(fcntl(ofd.fd, F_OFD_SETLK, &whole), 0);
    EXPECT_FALSE(listed(flocked.id));
    EXPECT_FALSE(listed(posix.id));
    EXPECT_FALSE(listed(ofd.id));
}

TEST(DeviceTable, ColumnsTwoSpacesApartWithADashForWhatIsMissing)
{
    std::vector<app::SerialDevice> devices(2);
    devices[0] = {"/dev/ttyUSB10",
                  "/dev/serial/by-id/usb-FTDI_X-if00-port0",
                  "ftdi_sio",
                  "0403:6001",
                  "FTDI",
                  "USB UART",
                  "A1",
                  true};
    devices[1].path = "/dev/ttyS0";
    devices[1].driver = "serial8250";
    EXPECT_EQ(app::device_table(devices),
              "device         state  driver      usb        serial  manufacturer  product   by-id\n"
              "/dev/ttyUSB10  busy   ftdi_sio    0403:6001  A1      FTDI          USB UART  "
              "/dev/serial/by-id/usb-FTDI_X-if00-port0\n"
              "/dev/ttyS0     free   serial8250  -          -       -             -         -\n");
}

TEST(DeviceTable, StringsFromTheDeviceCannotUpsetTheTerminalOrTheColumns)
{
    struct Row {
        const char* given;
        const char* shown;
    };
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
        std::string table = app::device_table({device});
        std::string body = table.substr(table.find('\n') + 1);
        std::string expected_start = "/dev/ttyACM0  free   -       -    -       ";
        ASSERT_EQ(body.substr(0, expected_start.size()), expected_start) << row.given;
        std::string rest = body.substr(expected_start.size());
        EXPECT_EQ(rest.substr(0, rest.find("  ")), row.shown) << row.given;
    }
}

} // namespace
