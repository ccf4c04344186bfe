"""The settings a tty device really has: every speed of the baud screen set
and read back with TCGETS2 on the device itself, the tty left unlocked
with its own modes after the run, and the operator's own terminal refused
as a line."""
import fcntl
import os
import struct
import termios
import unittest

import pexpect

from harness import ShellRun, run_main, spawn

TCGETS2 = 0x802C542A  # _IOR('T', 0x2A, struct termios2) on Linux
TIOCGEXCL = 0x80045440
NINE = (115200, 57600, 38400, 19200, 14400, 9600, 4800, 2400, 1200)


def output_speed(fd):
    # struct termios2: four flag words, c_line, 19 control characters, then the input and output speeds.
    return struct.unpack("4IB19s2I", fcntl.ioctl(fd, TCGETS2, bytes(44)))[-1]


def exclusive(fd):
    return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, bytes(4)))[0]


class PseudoTerminal:
    """A pseudo-terminal whose slave the test holds too, to read the tty's
    settings while the program has it as its line."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class DeviceSettings(unittest.TestCase):
    def setUp(self):
        self.tty = PseudoTerminal()
        self.addCleanup(self.tty.close)

    def test_every_speed_is_set_on_the_device(self):
        for bps in NINE:
            with self.subTest(bps=bps):
                child = spawn("--line", self.tty.path, "--baud", str(bps))
                child.expect("Quit")
                self.assertEqual(output_speed(self.tty.slave), bps)
                child.send("q")
                child.expect(pexpect.EOF)

    def test_the_baud_screen_sets_14400(self):
        child = spawn("--line", self.tty.path, "--baud", "19200")
        child.expect("Quit")
        child.send("7")
        child.expect("1200 bps -- hit 9")
        child.send("5")
        child.expect("Changed to 14400 bps")
        child.expect("Quit")
        self.assertEqual(output_speed(self.tty.slave), 14400)
        child.send("q")
        child.expect(pexpect.EOF)
        self.assertEqual(output_speed(self.tty.slave), 14400, "the speed stays as the program left it")

    def test_the_lock_goes_and_the_modes_come_back(self):
        before = termios.tcgetattr(self.tty.slave)
        child = spawn("--line", self.tty.path)
        child.expect("Quit")
        self.assertEqual(exclusive(self.tty.slave), 1, "nobody else may open the line meanwhile")
        self.assertFalse(termios.tcgetattr(self.tty.slave)[3] & termios.ECHO)
        child.send("q")
        child.expect(pexpect.EOF)
        self.assertEqual(exclusive(self.tty.slave), 0, "the next run, or another program, may open it")
        after = termios.tcgetattr(self.tty.slave)
        self.assertEqual(after[0:2] + [after[3]], before[0:2] + [before[3]], "input, output and local modes")


class OperatorsTerminal(unittest.TestCase):
    def test_is_refused_and_left_as_it_was(self):
        for path in ("/dev/tty", "/dev/stdin"):
            with self.subTest(path=path):
                rc, err, before, after = ShellRun("--line", path).finish()
                self.assertEqual(rc, 4)
                self.assertEqual(err, f"scopetest: {path}: the terminal this program is shown on cannot also be "
                                      "its line\n")
                self.assertEqual(before, after)


if __name__ == "__main__":
    run_main(__name__)
