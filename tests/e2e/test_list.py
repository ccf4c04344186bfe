"""scopetest --list on a mock rig (see testbed.py): which devices are listed
and which are not, every field of every device in the table that fits 80
columns, the wide one and JSON, two adapters of one make told apart, busy
and free from each thing that tells them and who holds a busy one, no
devices, and a sysfs that cannot be read."""
import fcntl
import json
import os
import re
import shutil
import subprocess
import unittest

from harness import SCOPETEST, TIMEOUT, run_main
from testbed import BY_ID, BY_PATH, EMPTY_PORTS, Testbed, rig

TABLE = ["device", "state", "usb", "serial", "usb port", "held by"]
WIDE = ["device", "state", "driver", "usb", "serial", "manufacturer", "product", "usb port", "by-id", "by-path",
        "held by"]


def device(node, driver, usb=None, serial=None, manufacturer=None, product=None, usb_port=None):
    return {"device": node, "driver": driver, "usb": usb, "serial": serial, "manufacturer": manufacturer,
            "product": product, "usb_port": usb_port, "by_id": BY_ID.get(node), "by_path": BY_PATH.get(node)}


DEVICES = [  # every device of the rig in order, as JSON gives it, its state apart
    device("/dev/ttyACM3", "cdc_acm", "1209:0001", None, "Example Instruments", "Data Logger", "1-3:1.0"),
    device("/dev/ttyS4", "serial8250"),
    device("/dev/ttyUSB7", "ftdi_sio", "0403:6001", "A6008isP", "FTDI", "FT232R USB UART", "1-2:1.0"),
    device("/dev/ttyUSB8", "ch341", "1a86:7523", None, None, "USB2.0-Serial", "1-4.1:1.0"),
    device("/dev/ttyUSB9", "ch341", "1a86:7523", None, None, "USB2.0-Serial", "1-4.2:1.0"),
    device("/dev/ttyUSB10", "cp210x", "10c4:ea60", "0001", "Silicon Labs", "CP2102 USB to UART Bridge Controller",
           "1-5:1.0"),
    device("/dev/ttyUSB11", "pl2303", "067b:2303", None, "Prolific Technology Inc.", "USB-Serial Controller",
           "1-6:1.0"),
]


def list_on(bed, *form):
    """(exit status, stdout, stderr) of --list on the testbed."""
    done = subprocess.run(bed.command(SCOPETEST, "--list", *form), env=bed.env(), capture_output=True, text=True,
                          timeout=TIMEOUT)
    return done.returncode, done.stdout, done.stderr


def fields(line):
    """(column, text) of each field: fields are two or more spaces apart."""
    return [(m.start(), m.group()) for m in re.finditer(r"\S+(?: \S+)*", line)]


def table(test, stdout, headings):
    """The rows of a table as dicts by heading, each field checked to start
    under its column's heading."""
    lines = stdout.splitlines()
    header = fields(lines[0])
    test.assertEqual([text for _, text in header], headings)
    rows = []
    for line in lines[1:]:
        row = fields(line)
        test.assertEqual([column for column, _ in row], [column for column, _ in header], line)
        rows.append({heading: text for heading, (_, text) in zip(headings, row)})
    return rows


def shown(entry, heading):
    """What a table shows of a JSON entry under a heading."""
    value = entry[heading.replace(" ", "_").replace("-", "_")]
    if heading == "held by":
        value = ", ".join(f"{h['pid']} {h['command']}" for h in value)
    return value or "-"


def with_state(state=None):
    """DEVICES as JSON gives them, free but for the nodes in `state`: node ->
    (state, holders)."""
    state = state or {}
    return [{**d, "state": state.get(d["device"], ("free", []))[0], "held_by": state.get(d["device"], ("", []))[1]}
            for d in DEVICES]


class Listing(unittest.TestCase):
    def check(self, bed, expected):
        """--list in every form on the bed gives `expected` (as JSON has it)."""
        for form, headings in ((), TABLE), (("wide",), WIDE):
            rc, out, err = list_on(bed, *form)
            self.assertEqual((rc, err), (0, ""))
            self.assertTrue(out.endswith("\n") and not any(line.endswith(" ") for line in out.splitlines()), out)
            self.assertEqual(table(self, out, headings), [{h: shown(e, h) for h in headings} for e in expected])
            if not form:
                self.assertLessEqual(max(len(line) for line in out.splitlines()), 80, out)
        rc, out, err = list_on(bed, "json")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out.count("\n"), 1, "one document on one line")
        self.assertEqual(json.loads(out), {"devices": expected})

    def test_every_serial_port_and_nothing_else(self):
        self.check(rig(), with_state())

    def test_two_adapters_of_one_make_are_told_apart_by_their_port(self):
        # No serial numbers: udev gives their one by-id name to one of them.
        rc, out, _ = list_on(rig(), "json")
        first, second = (d for d in json.loads(out)["devices"] if d["usb"] == "1a86:7523")
        differ = {key for key in first if first[key] != second[key]}
        self.assertEqual(differ, {"device", "usb_port", "by_path", "by_id"})
        self.assertEqual([first["by_id"], second["by_id"]], [None, BY_ID["/dev/ttyUSB9"]])

    def test_busy_and_who_holds_it(self):
        with open("/proc/self/comm") as f:
            me = {"pid": os.getpid(), "command": f.read().strip()}

        def hold_open(bed):
            # The testbed's node is a pseudo-terminal: the test's own
            # descriptor on it, without a lock, is what /proc/PID/fd shows.
            fd = os.open(bed.path("/dev/ttyUSB8"), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            self.addCleanup(os.close, fd)
            return {"/dev/ttyUSB8": ("busy", [me])}

        def hold_open_and_lock(bed):
            # Seen twice, in /proc/PID/fd and in /proc/locks: one holder.
            fd = os.open(bed.path("/dev/ttyUSB9"), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            self.addCleanup(os.close, fd)
            fcntl.flock(fd, fcntl.LOCK_EX)
            return {"/dev/ttyUSB9": ("busy", [me])}

        def lock_listed(bed):
            # Nothing holds the nodes; the testbed's /proc/locks says that
            # processes have them locked, as processes of another user would:
            # one whose command the testbed's /proc names, an OFD lock of no
            # process, and another that waits for a lock on ttyS4 (a waiter
            # holds nothing).
            def file_of(node):
                st = os.stat(bed.path(node))
                return f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:{st.st_ino}"
            os.makedirs(bed.path("/proc/4243"))
            with open(bed.path("/proc/4243/comm"), "w") as f:
                f.write("picocom\n")
            with open(bed.path("/proc/locks"), "w") as f:
                f.write("1: POSIX  ADVISORY  WRITE 4242 fd:01:1234 0 EOF\n"
                        f"2: FLOCK  ADVISORY  WRITE 4243 {file_of('/dev/ttyACM3')} 0 EOF\n"
                        f"3: OFDLCK ADVISORY  WRITE -1 {file_of('/dev/ttyUSB10')} 0 EOF\n"
                        f"3: -> FLOCK  ADVISORY  WRITE 4244 {file_of('/dev/ttyS4')} 0 EOF\n")
            return {"/dev/ttyACM3": ("busy", [{"pid": 4243, "command": "picocom"}]),
                    "/dev/ttyUSB10": ("busy", [])}

        for make_busy in (hold_open, hold_open_and_lock, lock_listed):
            with self.subTest(make_busy.__name__):
                bed = rig()
                self.check(bed, with_state(make_busy(bed)))

    def test_no_serial_device(self):
        bed = Testbed(EMPTY_PORTS)
        self.assertEqual(list_on(bed), (0, "no serial devices found\n", ""))
        self.assertEqual(list_on(bed, "json"), (0, '{"devices":[]}\n', ""))

    def test_sysfs_that_cannot_be_read(self):
        bed = rig()
        shutil.rmtree(bed.path("/sys/class"))
        for form in (), ("json",):
            rc, out, err = list_on(bed, *form)
            self.assertEqual((rc, out), (4, ""))
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertRegex(err, r"^scopetest: --list: cannot enumerate the serial devices: .*/sys/class/tty")

    def test_an_unknown_form_is_refused(self):
        self.assertEqual(list_on(rig(), "xml"),
                         (2, "", "scopetest: --list xml: use --list, --list wide or --list json\n"))


if __name__ == "__main__":
    run_main(__name__)
