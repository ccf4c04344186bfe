"""A tap between a device's line and an application's (--tap): a pymodbus
master on the application's pseudo-terminal and the test's slave on a
socat pair on the device's side work through it as without it, both
directions shown, counted, reported, logged and captured (tshark pairs
each answer with its request, on each side's interface); a flood both
ways at once arrives whole and in order; two quiet lines make no wake-up;
a side that goes away comes back, the other hearing only silence; two
names of one line are refused before anything is opened. How long a round
trip takes through the tap is measured in bench/, not here: a loaded
machine's wake-ups are larger than the bound."""
import json
import os
import select
import signal
import statistics
import subprocess
import threading
import time
import unittest

import jsonschema
from pymodbus.client import ModbusSerialClient
from pymodbus.transaction import ModbusRtuFramer

from harness import SCOPETEST, TIMEOUT, poll_until, pty_pair, run_main, scratch_path
from test_capture import tshark
from test_come_back import SocatLink, wake_ups
from test_report import SCHEMA

SLAVE = os.path.join(os.path.dirname(__file__), "modbus_slave.py")
REGISTERS = [1, 2, 3, 4, 5, 100, 1000, 0x7FFF, 0x8000, 0xFFFF]


def char_time(baud):
    return 10 / baud


class Tap:
    """The program joining the tap's end of a socat pair (the device's side)
    to a pseudo-terminal of its own at `app` (the application's)."""

    def __init__(self, test, device, baud, *options):
        name = f"tap-{test.id().rsplit('.', 1)[-1]}-{baud}"
        self.app = scratch_path(f"{name}-app")
        # The screen to a file, which a flood's frames cannot fill as they would a pipe nobody reads.
        self.screen = scratch_path(f"{name}-screen.txt")
        with open(self.screen, "w") as screen:
            self.program = subprocess.Popen([SCOPETEST, device, "--tap", f"pty:{self.app}", "-b", str(baud),
                                             *options], stdin=subprocess.DEVNULL, stdout=screen,
                                            stderr=subprocess.PIPE, text=True)
        test.addCleanup(self.kill)
        test.assertTrue(poll_until(lambda: os.path.exists(self.app)), "the application's side is there")

    def end(self):
        """Ends it with SIGINT; its screen, its stderr and its exit status."""
        self.program.send_signal(signal.SIGINT)
        _, err = self.program.communicate(timeout=TIMEOUT)
        with open(self.screen) as f:
            return f.read(), err, self.program.returncode

    def kill(self):
        if self.program.poll() is None:
            self.program.kill()
            self.program.communicate(timeout=TIMEOUT)


def start_slave(test, path):
    slave = subprocess.Popen(["/usr/bin/python3", SLAVE, path], stderr=subprocess.PIPE, text=True)
    test.addCleanup(slave.wait, timeout=TIMEOUT)
    test.addCleanup(slave.terminate)
    test.assertEqual(slave.stderr.readline().strip(), "ready")
    return slave


def round_trips(test, path, baud, count, unit=1):
    """`count` reads of the ten registers by a pymodbus master on `path`; each one's seconds."""
    master = ModbusSerialClient(path, framer=ModbusRtuFramer, baudrate=baud, timeout=1)
    test.assertTrue(master.connect())
    try:
        times = []
        for _ in range(count):
            began = time.perf_counter()
            answer = master.read_holding_registers(0, 10, slave=unit)
            times.append(time.perf_counter() - began)
            test.assertFalse(answer.isError(), answer)
            test.assertEqual(answer.registers, REGISTERS)
        return times
    finally:
        master.close()


class ThroughTheTap(unittest.TestCase):
    def test_a_modbus_master_and_slave_work_through_the_tap_as_without_it(self):
        for baud in (9600, 115200):
            with self.subTest(baud=baud):
                direct = pty_pair(f"tap-direct-{baud}")
                self.addCleanup(direct.stop)
                start_slave(self, direct.paths[1])
                without = statistics.median(round_trips(self, direct.paths[0], baud, 20))

                device = pty_pair(f"tap-device-{baud}")
                self.addCleanup(device.stop)
                start_slave(self, device.paths[1])
                tap = Tap(self, device.paths[0], baud)
                through = statistics.median(round_trips(self, tap.app, baud, 20))
                _, err, status = tap.end()
                self.assertEqual(status, 128 + signal.SIGINT, err)
                # The request (8 bytes) and its answer (25) cross at the line's speed.
                self.assertGreater(through, 33 * char_time(baud) * 0.95, "paced at the line's speed")
                self.assertLess(through, without + 33 * char_time(baud) + 1.0, "a hang guard, not a measure")

    def test_each_frame_shown_counted_reported_logged_and_captured_with_its_side(self):
        device = pty_pair("tap-seen")
        self.addCleanup(device.stop)
        start_slave(self, device.paths[1])
        report, log, capture = scratch_path("tap.json"), scratch_path("tap.log"), scratch_path("tap.pcapng")
        tap = Tap(self, device.paths[0], 115200, "--report", report, "--log", log, "--capture", capture)
        round_trips(self, tap.app, 115200, 5)
        master = ModbusSerialClient(tap.app, framer=ModbusRtuFramer, baudrate=115200, timeout=0.3, retries=0)
        self.assertTrue(master.connect())
        self.assertTrue(master.read_holding_registers(0, 10, slave=2).isError(), "nobody is unit 2")
        master.close()
        time.sleep(0.3)  # the unanswered request's frame ends
        out, err, status = tap.end()
        self.assertEqual(status, 128 + signal.SIGINT, err)

        self.assertIn(f"Tapping {device.paths[0]} (the device's side) and pty:{tap.app} (the application's) at "
                      "115200 bps", out)
        frames = [line.split()[1:3] for line in out.splitlines() if line[:12].strip().replace(".", "").isdigit()]
        self.assertEqual(frames, [["app>dev", "request"], ["dev>app", "answer"]] * 5 + [["app>dev", "request"]])
        self.assertIn("sent on: 48 bytes to the device, 125 to the application", out)
        with open(report) as f:
            document = json.load(f)
        jsonschema.validate(document, SCHEMA)
        counts = document["tap"]
        self.assertEqual((counts["device"], counts["application"], counts["frames"]),
                         (device.paths[0], f"pty:{tap.app}", 11))
        self.assertEqual((counts["to_device_bytes"], counts["to_application_bytes"]), (48, 125))
        units = {u["unit"]: u for u in counts["units"]}
        self.assertEqual((units[1]["requests"], units[1]["answers"], units[1]["unanswered"]), (5, 5, 0))
        self.assertEqual((units[2]["requests"], units[2]["unanswered"]), (1, 1))

        # What each side received is one frame a line, as its sender wrote it
        # whole; what the tap sent on is in the lines of its own timing
        # (a late wake-up on a loaded machine may pause it), counted in bytes.
        sides = {}
        with open(log) as f:
            for line in f:
                if not line.startswith("#"):
                    sides.setdefault(tuple(line.split()[1:3]), []).append(len(line.split()) - 3)
        self.assertEqual(sides[("app", "<")], [8] * 6, "the master's requests, as they came in")
        self.assertEqual(sides[("dev", "<")], [25] * 5, "the slave's answers")
        self.assertEqual(sum(sides[("dev", ">")]), 48, "sent on to the device")
        self.assertEqual(sum(sides[("app", ">")]), 125, "sent on to the application")

        packets = tshark(capture)
        interfaces = subprocess.run(["tshark", "-r", capture, "-T", "fields", "-e", "frame.interface_id"],
                                    capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
        received = [p for p, i in zip(packets, interfaces) if (i, p["frame.p2p_dir"]) in (("1", "1"), ("0", "1"))]
        self.assertEqual(len(received), 11, "each frame each side sent, on its side's interface")
        self.assertEqual({i for i in interfaces}, {"0", "1"}, "the device's and the application's")
        answers = [p for p in received if p["modbus.request_frame"]]
        self.assertEqual(len(answers), 5, "each of the slave's answers paired with a request")
        for answer in answers:
            request = packets[int(answer["modbus.request_frame"]) - 1]
            self.assertEqual((request["mbrtu.unit_id"], request["modbus.func_code"]), ("1", "3"))
        self.assertTrue(all(p["mbrtu.crc16.status"] == "1" for p in received))

    def test_a_flood_both_ways_at_once_arrives_whole_and_in_order(self):
        device = pty_pair("tap-flood")
        self.addCleanup(device.stop)
        tap = Tap(self, device.paths[0], 115200)
        ends = [os.open(device.paths[1], os.O_RDWR | os.O_NOCTTY), os.open(tap.app, os.O_RDWR | os.O_NOCTTY)]
        for fd in ends:
            self.addCleanup(os.close, fd)
        size = 48 * 1024
        sent = [bytes((i * 7 + i // 251 + seed) & 0xFF for i in range(size)) for seed in (1, 2)]
        got = [bytearray(), bytearray()]

        def write(fd, data):
            os.write(fd, data)

        def read(fd, into):
            end = time.monotonic() + TIMEOUT
            while len(into) < size and time.monotonic() < end:
                if select.select([fd], [], [], 0.5)[0]:
                    into += os.read(fd, 4096)

        threads = [threading.Thread(target=write, args=(ends[i], sent[i])) for i in (0, 1)]
        threads += [threading.Thread(target=read, args=(ends[1 - i], got[i])) for i in (0, 1)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(bytes(got[0]), sent[0], "the device's flood, whole and in order, at the application")
        self.assertEqual(bytes(got[1]), sent[1], "the application's flood, whole and in order, at the device")
        _, err, status = tap.end()
        self.assertEqual(status, 128 + signal.SIGINT, err)


TCGETS2 = 0x802C542A


def tty_speed(path):
    """The output speed of a tty, any speed (termios2: 14400 has no B-constant)."""
    import fcntl
    import struct
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("<4IB19s2I", fcntl.ioctl(fd, TCGETS2, bytes(44)))[-1]
    finally:
        os.close(fd)


class FarEndsOfEveryShape(unittest.TestCase):
    def test_each_shape_crosses_whole_in_order_and_at_the_lines_speed_both_ways(self):
        device = pty_pair("tap-shapes")
        self.addCleanup(device.stop)
        tap = Tap(self, device.paths[0], 115200)
        sides = {"the application's": os.open(tap.app, os.O_RDWR | os.O_NOCTTY),
                 "the device's": os.open(device.paths[1], os.O_RDWR | os.O_NOCTTY)}
        for fd in sides.values():
            self.addCleanup(os.close, fd)

        def byte_by_byte(fd, data):
            for i in range(len(data)):
                os.write(fd, data[i:i + 1])

        def packets(fd, data):
            for i in range(0, len(data), 64):
                os.write(fd, data[i:i + 64])
                time.sleep(0.001)

        def once_after_silence(fd, data):
            time.sleep(1)
            os.write(fd, data)

        for shape, count in ((byte_by_byte, 600), (packets, 4096), (once_after_silence, 4000)):
            for sender, receiver in (("the application's", "the device's"), ("the device's", "the application's")):
                with self.subTest(shape=shape.__name__, sender=sender):
                    data = bytes((i * 13 + count) & 0xFF for i in range(count))
                    writer = threading.Thread(target=shape, args=(sides[sender], data))
                    writer.start()
                    got, first, end = b"", None, time.monotonic() + TIMEOUT
                    while len(got) < count and time.monotonic() < end:
                        if select.select([sides[receiver]], [], [], 0.5)[0]:
                            got += os.read(sides[receiver], 4096)
                            first = first or time.monotonic()
                    took = time.monotonic() - first
                    writer.join()
                    self.assertEqual(got, data, f"{sender} side's bytes at {receiver}")
                    self.assertGreater(took, 0.9 * (count - 64) * char_time(115200), "paced at the line's speed")
        _, err, status = tap.end()
        self.assertEqual(status, 128 + signal.SIGINT, err)


class FarEndsSettings(unittest.TestCase):
    def test_a_speed_the_application_sets_is_followed_on_both_sides(self):
        import serial
        device = pty_pair("tap-speed")
        self.addCleanup(device.stop)
        report, log = scratch_path("tap-speed.json"), scratch_path("tap-speed.log")
        tap = Tap(self, device.paths[0], 9600, "--report", report, "--log", log)
        far = os.open(device.paths[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, far)
        app = serial.Serial(tap.app, 9600, timeout=0)
        self.addCleanup(app.close)

        def crosses(data):
            app.write(data)
            got, end = b"", time.monotonic() + TIMEOUT
            while len(got) < len(data) and time.monotonic() < end:
                if select.select([far], [], [], 0.5)[0]:
                    got += os.read(far, 64)
            return got

        self.assertEqual(crosses(b"at 9600"), b"at 9600")
        for speed in (19200, 14400):
            app.baudrate = speed
            self.assertTrue(poll_until(lambda: tty_speed(device.paths[0]) == speed), f"the device's side at {speed}")
            self.assertEqual(crosses(b"at %d" % speed), b"at %d" % speed)
        _, err, status = tap.end()
        self.assertEqual(status, 128 + signal.SIGINT, err)
        self.assertIn("scopetest: application side: its far end set 19200 bps 8N1; both sides follow", err)
        self.assertIn("scopetest: application side: its far end set 14400 bps 8N1; both sides follow", err)
        with open(report) as f:
            document = json.load(f)
        jsonschema.validate(document, SCHEMA)
        self.assertEqual((document["tap"]["speed_changes"], document["tap"]["final_speed"]), (2, 14400))
        with open(log) as f:
            text = f.read()
        self.assertIn(" dev speed 19200 bps 8N1 (was 9600 bps 8N1)", text)
        self.assertIn(" app speed 14400 bps 8N1 (was 19200 bps 8N1)", text)


class Quiet(unittest.TestCase):
    def test_two_quiet_lines_make_no_wake_up(self):
        device = pty_pair("tap-quiet")
        self.addCleanup(device.stop)
        tap = Tap(self, device.paths[0], 9600)
        far = os.open(tap.app, os.O_RDWR | os.O_NOCTTY)  # a far end on each side, both silent
        self.addCleanup(os.close, far)
        before, end = wake_ups(tap.program.pid), time.monotonic() + 15
        while time.monotonic() < end:  # settled: a second with none
            time.sleep(1)
            now = wake_ups(tap.program.pid)
            if now == before:
                break
            before = now
        time.sleep(3)
        self.assertEqual(wake_ups(tap.program.pid) - before, 0, "no wake-ups in 3 s")


class ASideGoesAway(unittest.TestCase):
    def test_it_comes_back_and_the_other_side_hears_only_silence_meanwhile(self):
        link = SocatLink("tap-away")
        self.addCleanup(link.stop)
        tap = Tap(self, link.path, 115200)
        app = os.open(tap.app, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, app)
        err = []
        reader = threading.Thread(target=lambda: err.extend(iter(tap.program.stderr.readline, "")), daemon=True)
        reader.start()
        link.take_away()
        self.assertTrue(poll_until(lambda: any("device side: " in e and "is gone" in e for e in err)), err)
        os.write(app, b"lost")
        time.sleep(0.2)
        self.assertEqual(select.select([app], [], [], 0.3)[0], [], "silence on the application's side")
        link.bring_back()
        self.assertTrue(poll_until(lambda: any("is back" in e for e in err)), err)
        far = link.far_end()
        self.addCleanup(os.close, far)
        os.write(app, b"again")
        got = b""
        end = time.monotonic() + TIMEOUT
        while len(got) < 5 and time.monotonic() < end:
            if select.select([far], [], [], 0.5)[0]:
                got += os.read(far, 64)
        self.assertEqual(got, b"again", "what was sent while it was away is gone with it")
        tap.program.send_signal(signal.SIGINT)
        self.assertEqual(tap.program.wait(timeout=TIMEOUT), 128 + signal.SIGINT)


class Refused(unittest.TestCase):
    def test_two_names_of_one_line_are_refused_before_anything_is_opened(self):
        link = scratch_path("tap-one-line")
        for args in ([link, "--tap", f"pty:{link}"], [f"pty:{link}", "--tap", link]):
            with self.subTest(args=args):
                done = subprocess.run([SCOPETEST, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=TIMEOUT)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("are one line, and a tap joins two", done.stderr)
                self.assertFalse(os.path.lexists(link), "nothing made")

    def test_a_monitor_or_a_loopback_with_it_is_refused(self):
        for extra in (["--monitor"], ["--run", "loopback"]):
            with self.subTest(extra=extra):
                done = subprocess.run([SCOPETEST, "sim:echo", "--tap", "pty", *extra], stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(done.returncode, 2, done.stderr)


if __name__ == "__main__":
    run_main(__name__)
