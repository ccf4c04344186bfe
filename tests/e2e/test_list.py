"""scopetest --list on a mock rig (see testbed.py): which devices are listed
and which are not, every field of every row, the table's columns, busy and
free from each thing that tells them, no devices, and a sysfs that cannot be
read."""
import os
import re
import shutil
import subprocess
import unittest

from harness import SCOPETEST, TIMEOUT, run_main
from testbed import EMPTY_PORTS, FTDI_BY_ID, Testbed, rig

HEADER = ["device", "state", "driver", "usb", "serial", "manufacturer", "product", "by-id"]
ROWS = [  # every row of the rig's table in order, state apart
    ["/dev/ttyACM3", "cdc_acm", "1209:0001", "-", "Example Instruments", "Data Logger", "-"],
    ["/dev/ttyS4", "serial8250", "-", "-", "-", "-", "-"],
    ["/dev/ttyUSB7", "ftdi_sio", "0403:6001", "A6008isP", "FTDI", "FT232R USB UART", FTDI_BY_ID],
]


def list_on(bed):
    """(exit status, stdout, stderr) of --list on the testbed."""
    done = subprocess.run(bed.command(SCOPETEST, "--list"), env=bed.env(), capture_output=True, text=True,
                          timeout=TIMEOUT)
    return done.returncode, done.stdout, done.stderr


def fields(line):
    """(column, text) of each field: fields are two or more spaces apart."""
    return [(m.start(), m.group()) for m in re.finditer(r"\S+(?: \S+)*", line)]


def table(test, stdout):
    """The rows of a table as lists of fields, each checked to start under
    its column's heading."""
    lines = stdout.splitlines()
    header = fields(lines[0])
    test.assertEqual([text for _, text in header], HEADER)
    rows = []
    for line in lines[1:]:
        row = fields(line)
        test.assertEqual([column for column, _ in row], [column for column, _ in header], line)
        rows.append([text for _, text in row])
    return rows


def state_of(rows):
    return {row[0]: row[1] for row in rows}


class Listing(unittest.TestCase):
    def test_every_serial_port_and_nothing_else(self):
        rc, out, err = list_on(rig())
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.endswith("\n") and not any(line.endswith(" ") for line in out.splitlines()), out)
        self.assertEqual(table(self, out), [[row[0], "free", *row[1:]] for row in ROWS])

    def test_busy_from_an_open_descriptor_or_a_lock(self):
        def hold_open(bed):
            # The testbed's node is a pseudo-terminal: the test's own
            # descriptor on it, without a lock, is what /proc/PID/fd shows.
            fd = os.open(bed.path("/dev/ttyUSB7"), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            self.addCleanup(os.close, fd)

        def lock_listed(bed):
            # Nothing holds the node; the testbed's /proc/locks says a process
            # has it locked, as a process of another user would, and that
            # another waits for a lock on ttyS4 (a waiter holds nothing).
            def file_of(node):
                st = os.stat(bed.path(node))
                return f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:{st.st_ino}"
            os.makedirs(bed.path("/proc"))
            with open(bed.path("/proc/locks"), "w") as f:
                f.write("1: POSIX  ADVISORY  WRITE 4242 fd:01:1234 0 EOF\n"
                        f"2: FLOCK  ADVISORY  WRITE 4243 {file_of('/dev/ttyACM3')} 0 EOF\n"
                        f"2: -> FLOCK  ADVISORY  WRITE 4244 {file_of('/dev/ttyS4')} 0 EOF\n")

        cases = [(hold_open, "/dev/ttyUSB7"), (lock_listed, "/dev/ttyACM3")]
        for make_busy, busy in cases:
            with self.subTest(make_busy.__name__):
                bed = rig()
                make_busy(bed)
                rc, out, err = list_on(bed)
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(state_of(table(self, out)),
                                 {row[0]: "busy" if row[0] == busy else "free" for row in ROWS})

    def test_no_serial_device(self):
        rc, out, err = list_on(Testbed(EMPTY_PORTS))
        self.assertEqual((rc, out, err), (0, "no serial devices found\n", ""))

    def test_sysfs_that_cannot_be_read(self):
        bed = rig()
        shutil.rmtree(bed.path("/sys/class"))
        rc, out, err = list_on(bed)
        self.assertEqual((rc, out), (4, ""))
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertRegex(err, r"^scopetest: --list: cannot enumerate the serial devices: .*/sys/class/tty")


if __name__ == "__main__":
    run_main(__name__)
