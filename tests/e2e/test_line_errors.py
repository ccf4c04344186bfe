"""The errors a serial device's driver counts (TIOCGICOUNT), on a mock
adapter (see testbed.py): its node is a pseudo-terminal whose far end
sends every byte back, and the test answers the program's TIOCGICOUNT
with counters of its own, as a USB adapter's driver would. What the
operator is told, the loopback report's counts and the log's."""
import json
import os
import re
import select
import struct
import subprocess
import threading
import unittest

import gi
import jsonschema
import pexpect

gi.require_version("UMockdev", "1.0")
from gi.repository import GLib, UMockdev  # noqa: E402

from harness import MENU, RX_HEADING, SCOPETEST, TIMEOUT, quiet_for, run_main, scratch_path  # noqa: E402
from testbed import Testbed  # noqa: E402

# The preload library's isatty() takes a testbed node for a terminal only
# with the serial ports' major number, 4, whatever its name.
ADAPTER = """
P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB7/tty/ttyUSB7
N: ttyUSB7
E: DEVNAME=/dev/ttyUSB7
E: SUBSYSTEM=tty
A: dev=4:127
"""
with open(os.path.join(os.path.dirname(__file__), "../../dist/report.schema.json")) as f:
    SCHEMA = json.load(f)
TIOCGICOUNT = 0x545D
FRAME = 514


class CountingAdapter:
    """The mock adapter's far end, a jumper from TX to RX (and what the test
    sends itself), and its driver's counters: the totals it had before the
    program opened it, and what the test counts since. With
    `count_when_echoed`, three framing errors and a break are counted once
    that many bytes have come back."""

    BEFORE = {"frame": 1000, "overrun": 2, "parity": 5, "brk": 7}

    def __init__(self, count_when_echoed=None):
        self.bed = Testbed(ADAPTER)
        self.count_when_echoed = count_when_echoed
        self.counted = {"frame": 0, "overrun": 0, "parity": 0, "brk": 0}
        self.echoed = 0
        self.reads = 0
        self.handler = UMockdev.IoctlBase()
        self.handler.connect("handle-ioctl", self._ioctl)
        self.bed.bed.attach_ioctl("/dev/ttyUSB7", self.handler)
        self.loop = GLib.MainLoop()
        threading.Thread(target=self.loop.run, daemon=True).start()
        self.far = self.bed.bed.get_dev_fd("/dev/ttyUSB7")
        self.stopping = False
        self.echo = threading.Thread(target=self._echo, daemon=True)
        self.echo.start()

    def _echo(self):
        while not self.stopping:
            ready, _, _ = select.select([self.far], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.far, 4096)
            except OSError:  # EIO: nobody has the node open yet, or any more
                select.select([], [], [], 0.01)
                continue
            os.write(self.far, data)
            self.echoed += len(data)
            if self.count_when_echoed is not None and self.echoed >= self.count_when_echoed:
                self.count_when_echoed = None
                self.count(frame=3, brk=1)

    def count(self, **errors):
        """The driver counts these errors (the bytes they came with follow)."""
        for kind, more in errors.items():
            self.counted[kind] += more

    def send(self, data):
        os.write(self.far, data)

    def totals(self):
        return {kind: before + self.counted[kind] for kind, before in self.BEFORE.items()}

    def _ioctl(self, _base, client):
        if client.get_request() != TIOCGICOUNT:
            client.complete(*client.execute())  # the pseudo-terminal's own answer
            return True
        self.reads += 1
        t = self.totals()
        # struct serial_icounter_struct: cts dsr rng dcd rx tx frame overrun
        # parity brk buf_overrun reserved[9], each an int.
        counts = struct.pack("=20i", 0, 0, 0, 0, self.echoed, self.echoed, t["frame"], t["overrun"], t["parity"],
                             t["brk"], 0, *([0] * 9))
        client.get_arg().resolve(0, len(counts)).update(0, counts)
        client.complete(0, 0)
        return True

    def spawn(self, *args):
        """The program on the operator's terminal (a pseudo-terminal of its own)."""
        command = self.bed.command(SCOPETEST, *args)
        return pexpect.spawn(command[0], command[1:], env=self.bed.env(), timeout=TIMEOUT, dimensions=(25, 80))

    def run(self, *args):
        return subprocess.run(self.bed.command(SCOPETEST, *args), env=self.bed.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)

    def stop(self):
        self.stopping = True
        self.echo.join()
        self.loop.quit()


class LineErrors(unittest.TestCase):
    def test_the_operator_is_told_on_the_rx_terminal_once(self):
        adapter = CountingAdapter()
        self.addCleanup(adapter.stop)
        child = adapter.spawn("--line", "/dev/ttyUSB7", "--baud", "9600")
        self.addCleanup(child.close, force=True)
        child.expect_exact(MENU)
        child.send("1")
        child.expect_exact(RX_HEADING)
        adapter.count(frame=2)
        adapter.send(b"hello")
        child.expect_exact(b"hello")
        # A line of its own on the raw terminal, the screen going on below it.
        child.expect_exact(b"\r\nscopetest: /dev/ttyUSB7: framing errors: is the far end at 9600 bps?\r\n",
                           timeout=5)
        adapter.count(frame=4)
        adapter.send(b"again")
        child.expect_exact(b"again")
        self.assertTrue(quiet_for(child, 2.0), "told once")
        reads = adapter.reads
        self.assertTrue(quiet_for(child, 1.5))
        self.assertEqual(adapter.reads, reads, "nothing came: the counters are not read")
        child.send("q")
        child.expect(pexpect.EOF)

    def test_counted_from_the_open_told_once_and_reported(self):
        adapter = CountingAdapter(count_when_echoed=FRAME + 100)
        self.addCleanup(adapter.stop)
        log = scratch_path("line-errors.log")
        done = adapter.run("--run", "loopback", "--line", "/dev/ttyUSB7", "--baud", "9600", "--report", "json",
                           "--log", log)
        self.assertEqual(done.returncode, 0, done.stderr)
        # The screen is on standard error beside the report: a notice stands after what was shown.
        told = re.findall(r"scopetest: [^\n]*", done.stderr)
        self.assertEqual(told, ["scopetest: /dev/ttyUSB7: framing errors: is the far end at 9600 bps?",
                                "scopetest: /dev/ttyUSB7: breaks received: is the far end connected, powered "
                                "and at 9600 bps?"], done.stderr)
        document = json.loads(done.stdout)
        jsonschema.validate(document, SCHEMA)
        (entry,) = document["lines"]
        self.assertEqual(entry["verdict"], "PASS", "the bytes came back: the counts end nothing")
        self.assertEqual(entry["line_errors"], {"framing": 3, "parity": 0, "overrun": 0, "breaks": 1},
                         "counted from the open, not the driver's totals")
        self.assertGreater(adapter.reads, 3, "at the open, the settings, while bytes came, at the end")
        with open(log) as f:
            comments = [line.split(" ", 2)[2] for line in f.read().splitlines()
                        if line.startswith("# ") and ("errors" in line or "breaks" in line)]
        self.assertEqual(comments, ["/dev/ttyUSB7: framing errors: is the far end at 9600 bps?",
                                    "/dev/ttyUSB7: breaks received: is the far end connected, powered and at 9600 bps?",
                                    "errors the device counted: framing 3, parity 0, overrun 0, break 1"])


if __name__ == "__main__":
    run_main(__name__)
