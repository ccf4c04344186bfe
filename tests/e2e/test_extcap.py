"""Live in Wireshark: tshark finds the program in its extcap folder (here a
scratch folder holding a link to it, named by WIRESHARK_EXTCAP_DIR), lists
its interfaces, and captures a bus of Modbus RTU traffic through the serial
line interface, the line given as tshark gives an interface's option: every
packet a frame on the bus, decoded with its unit and function code, its CRC
checked, each answer paired with its request. The program alone: an
interface for each device --list finds on a rig, and a capture that ends
without a word when Wireshark stops it or stops reading.

tshark 4.0 reads WIRESHARK_EXTCAP_DIR only when it runs without special
privileges, and it takes root for such; so as root tshark runs as a user
of its own (setpriv), which may read the folder and the bus's
pseudo-terminal and write in a folder of its own."""
import json
import os
import signal
import subprocess
import time
import unittest

from harness import (SCOPETEST, TIMEOUT, FarEnd, Socat, poll_until, run_main, scratch_path, user_of_its_own,
                     with_crc)
from test_capture import tshark as decoded
from test_views import SLAVE
from testbed import BY_ID, rig

USER = user_of_its_own()
READ_HOLDING = with_crc(bytes.fromhex("01 03 00 00 00 0A"))
READ_INPUT = with_crc(bytes.fromhex("01 04 00 02 00 03"))
NOBODY = with_crc(bytes.fromhex("02 03 00 00 00 01"))  # a unit nobody is
BAD_CRC = READ_HOLDING[:-1] + bytes([READ_HOLDING[-1] ^ 0x55])  # the slave ignores it
# The requests the bus carries, each with the length of its answer (0 for none).
REQUESTS = [(READ_HOLDING, 25), (READ_INPUT, 11), (NOBODY, 0), (BAD_CRC, 0), (READ_HOLDING, 25)]


def folder_of_its_own(name):
    """A scratch folder the test's user owns (tshark's home, its output)."""
    path = scratch_path(name)
    os.makedirs(path, exist_ok=True)
    os.chmod(os.path.dirname(path), 0o755)
    if os.geteuid() == 0:
        os.chown(path, USER, USER)
    return path


def extcap_folder():
    """A folder that holds the program under its own name, as an installation's does."""
    folder = scratch_path("extcap")
    os.makedirs(folder, exist_ok=True)
    link = os.path.join(folder, "scopetest")
    if not os.path.lexists(link):
        os.symlink(os.path.abspath(SCOPETEST), link)
    return folder


def tshark_command(*args):
    """tshark with the program's extcap folder, as the test's user when it runs as root."""
    command = ["tshark", *args]
    if os.geteuid() == 0:
        command = ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups", *command]
    env = {**os.environ, "WIRESHARK_EXTCAP_DIR": extcap_folder(), "HOME": folder_of_its_own("tshark-home")}
    return command, env


def extcap_programs(line):
    """The program's extcap captures of `line` (a path of this test run's own)."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if b"--extcap-interface" in words and line.encode() in words:
            found.append(int(entry))
    return found


def leave_no_capture(test, line):
    """Ends whatever capture of `line` a failed test leaves behind."""
    test.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in extcap_programs(line)])


def holds(pid, path):
    """Whether process `pid` has the device `path` names open."""
    device = os.stat(path).st_rdev
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            if os.stat(f"/proc/{pid}/fd/{fd}").st_rdev == device:
                return True
    except OSError:
        pass
    return False


def capturing(line):
    """Whether a capture of `line` has it open."""
    return any(holds(pid, line) for pid in extcap_programs(line))


def bus_pair(name):
    """Two linked pseudo-terminals that the test's user may open too."""
    a, b = scratch_path(f"{name}-a"), scratch_path(f"{name}-b")
    return Socat([f"PTY,raw,echo=0,perm=0666,link={a}", f"PTY,raw,echo=0,perm=0666,link={b}"], [a, b])


class InTshark(unittest.TestCase):
    def test_tshark_lists_the_serial_line_among_its_interfaces(self):
        command, env = tshark_command("-D")
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        listed = [line.split(". ", 1)[1] for line in done.stdout.splitlines()]
        self.assertIn("serial-line (scopetest: a serial line named in its options)", listed)

    def test_a_bus_captured_live_decodes_frame_by_frame(self):
        monitored = bus_pair("extcap-bus")
        self.addCleanup(monitored.stop)
        slaves = bus_pair("extcap-slave")
        self.addCleanup(slaves.stop)
        slave = subprocess.Popen(["/usr/bin/python3", SLAVE, slaves.paths[1]], stderr=subprocess.PIPE, text=True)
        self.addCleanup(slave.wait, timeout=TIMEOUT)
        self.addCleanup(slave.terminate)
        self.addCleanup(slave.stderr.close)
        self.assertEqual(slave.stderr.readline().strip(), "ready")

        capture = os.path.join(folder_of_its_own("tshark-out"), "live.pcapng")
        command, env = tshark_command("-i", "serial-line", "-o", f"extcap.serial_line.line:{monitored.paths[0]}",
                                      "-o", "extcap.serial_line.baud:9600", "-a", "duration:60", "-w", capture)
        leave_no_capture(self, monitored.paths[0])
        live = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: live.poll() is None and live.kill())
        self.assertTrue(poll_until(lambda: capturing(monitored.paths[0])), "Wireshark's capture opens the line")
        time.sleep(0.3)  # the monitor sets its UART up

        # The test is the bus's master: each request to the slave, and its
        # answer back, also goes onto the line captured, as a bus carries them.
        master, bus = FarEnd(slaves.paths[0]), FarEnd(monitored.paths[1])
        self.addCleanup(os.close, master.fd)
        self.addCleanup(os.close, bus.fd)
        frames = []
        for request, answer_length in REQUESTS:
            master.write(request)
            bus.write(request)
            frames.append(request)
            answer = master.read(answer_length, timeout=2, quiet=0.05) if answer_length else b""
            self.assertEqual(len(answer), answer_length, request.hex())
            if answer:
                bus.write(answer)
                frames.append(answer)
            time.sleep(0.15)
        time.sleep(0.3)  # the last frame's silence, and its packet through the FIFO
        live.send_signal(signal.SIGINT)
        _, err = live.communicate(timeout=TIMEOUT)
        self.assertEqual(live.returncode, 0, err)
        self.assertNotIn("Error by extcap pipe", err, "the capture ended without a word")
        self.assertTrue(poll_until(lambda: not extcap_programs(monitored.paths[0])),
                        "Wireshark's stop ends the capture")

        packets = decoded(capture)
        self.assertEqual(len(packets), len(frames), "a packet a frame on the bus")
        self.assertEqual([int(p["frame.len"]) for p in packets], [len(f) for f in frames])
        self.assertEqual([p["mbrtu.unit_id"] for p in packets], [str(f[0]) for f in frames])
        self.assertEqual([p["modbus.func_code"] for p in packets], [str(f[1]) for f in frames])
        self.assertEqual([p["mbrtu.crc16.status"] for p in packets], ["1", "1", "1", "1", "1", "0", "1", "1"],
                         "the CRC checked: good, and bad where the frame was")
        for answer in (1, 3, 7):
            self.assertEqual(packets[answer]["modbus.request_frame"], str(answer), "the answer's request")
            self.assertGreater(float(packets[answer]["modbus.response_time"]), 0)
            self.assertLess(float(packets[answer]["modbus.response_time"]), 1)


class TheProgramAlone(unittest.TestCase):
    def test_an_interface_for_each_device_the_list_finds(self):
        bed = rig()

        def run(*args):
            done = subprocess.run(bed.command(SCOPETEST, *args), env=bed.env(), capture_output=True, text=True,
                                  timeout=TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout

        listed = [d["device"] for d in json.loads(run("--list", "json"))["devices"]]
        sentences = run("--extcap-interfaces", "--extcap-version=4.0").splitlines()
        self.assertTrue(sentences[0].startswith("extcap {version="), sentences[0])
        values = [s.split("{value=")[1].split("}")[0] for s in sentences[1:]]
        self.assertEqual(values, [BY_ID.get(path, path) for path in listed] + ["serial-line"])
        self.assertIn("interface {value=" + BY_ID["/dev/ttyUSB7"] +
                      "}{display=scopetest: /dev/ttyUSB7, FTDI FT232R USB UART, serial A6008isP}", sentences)

    def test_a_capture_ends_without_a_word_when_wireshark_stops_it_or_stops_reading(self):
        for ending in ("SIGTERM", "reader gone"):
            with self.subTest(ending=ending):
                monitored = bus_pair(f"extcap-end-{ending[:3]}")
                self.addCleanup(monitored.stop)
                fifo = scratch_path(f"extcap-fifo-{ending[:3]}")
                os.mkfifo(fifo)
                program = subprocess.Popen([SCOPETEST, "--capture", "--extcap-interface", "serial-line", "--fifo",
                                            fifo, "--line", monitored.paths[0]], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                reader = os.open(fifo, os.O_RDONLY)
                header = os.read(reader, 4)
                self.assertEqual(header, bytes.fromhex("0a0d0d0a"), "a pcapng section begins")
                self.assertTrue(poll_until(lambda: holds(program.pid, monitored.paths[0])))
                if ending == "SIGTERM":
                    program.send_signal(signal.SIGTERM)
                    status = 128 + signal.SIGTERM
                else:
                    os.close(reader)
                    time.sleep(0.3)  # the monitor sets its UART up
                    far = FarEnd(monitored.paths[1])
                    far.write(READ_HOLDING)  # its packet finds no reader
                    os.close(far.fd)
                    status = 0
                out, err = program.communicate(timeout=TIMEOUT)
                if ending == "SIGTERM":
                    os.close(reader)
                self.assertEqual((program.returncode, out, err), (status, "", ""))

    def test_a_capture_ends_with_the_wireshark_that_started_it(self):
        monitored = bus_pair("extcap-orphan")
        self.addCleanup(monitored.stop)
        fifo = scratch_path("extcap-fifo-orphan")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        # A Wireshark that is killed, and so stops nothing: a shell that starts the capture and waits.
        leave_no_capture(self, monitored.paths[0])
        wireshark = subprocess.Popen(["/bin/sh", "-c", '"$@" & wait', "sh", SCOPETEST, "--capture",
                                      "--extcap-interface", "serial-line", "--fifo", fifo, "--line",
                                      monitored.paths[0]], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.assertTrue(poll_until(lambda: capturing(monitored.paths[0])))
        wireshark.kill()
        wireshark.wait(timeout=TIMEOUT)
        self.assertTrue(poll_until(lambda: not extcap_programs(monitored.paths[0])), "the capture ends with its parent")


if __name__ == "__main__":
    run_main(__name__)
