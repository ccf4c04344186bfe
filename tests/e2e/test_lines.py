"""Every kind of line with the same checks: the TX terminal's abc reaches a
real far end as 61 62 63 00, and the loopback test passes when that far end
echoes. Far ends: socat pseudo-terminals, a TCP server on 127.0.0.1, and
ser2net as an RFC 2217 server. Then what is particular to some lines: a TCP
peer refused or gone, the speed through RFC 2217, and the traffic log."""
import os
import re
import select
import socket
import subprocess
import threading
import time
import unittest

import pexpect

from harness import (MENU, RX_HEADING, SCOPETEST, TIMEOUT, Ser2net, check_still_working_and_quit, free_port,
                     pty_pair, run_main, scratch_path, spawn)



class FarEnd(threading.Thread):
    """Reads a descriptor on a thread of its own, keeps what came, and sends
    it straight back while echo is on."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd, self.echo, self.received = fd, False, bytearray()
        self.lock, self.running = threading.Lock(), True
        self.start()

    def run(self):
        while self.running:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 4096)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.received += data
            if self.echo:
                view = memoryview(data)
                while view:
                    try:
                        view = view[os.write(self.fd, view):]
                    except BlockingIOError:
                        select.select([], [self.fd], [], 1)

    def wait_for(self, count, timeout=5):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self.lock:
                if len(self.received) >= count:
                    return bytes(self.received)
            time.sleep(0.01)
        with self.lock:
            return bytes(self.received)

    def stop(self):
        self.running = False
        self.join(timeout=TIMEOUT)


class Backend:
    """One kind of line: the --line argument, and a far end once the program runs."""
    cleanups = ()

    def far_end(self):
        raise NotImplementedError

    def stop(self):
        for step in reversed(self.cleanups):
            step()


class PtyBackend(Backend):
    def __init__(self):
        self.link = scratch_path("pty-line")
        self.argument = f"pty:{self.link}"
        self.cleanups = []

    def far_end(self):
        fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.cleanups.append(lambda: os.close(fd))
        return fd


class TtyBackend(Backend):
    def __init__(self):
        self.pair = pty_pair("tty-line")
        self.argument = self.pair.paths[0]
        self.cleanups = [self.pair.stop]

    def far_end(self):
        fd = os.open(self.pair.paths[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.cleanups.append(lambda: os.close(fd))
        return fd


class TcpBackend(Backend):
    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.argument = f"tcp:127.0.0.1:{self.server.getsockname()[1]}"
        self.cleanups = [self.server.close]

    def far_end(self):
        self.server.settimeout(TIMEOUT)
        conn, _ = self.server.accept()
        conn.setblocking(False)
        self.cleanups.append(conn.close)
        return conn.fileno()


class Ser2netBackend(Backend):
    """ser2net as an RFC 2217 server on 127.0.0.1, in front of a socat pair:
    ser2net owns side a, the far end is side b."""

    def __init__(self):
        self.pair = pty_pair("s2n")
        self.cleanups = [self.pair.stop]
        try:
            self.server = Ser2net(self.pair.paths[0], "telnet(rfc2217),tcp")
        except AssertionError:
            self.stop()
            raise
        self.cleanups.append(self.server.stop)
        port = self.server.port
        self.argument = f"rfc2217://127.0.0.1:{port}"

    def far_end(self):
        fd = os.open(self.pair.paths[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.cleanups.append(lambda: os.close(fd))
        return fd

    def speed(self):
        return subprocess.run(["stty", "-F", self.pair.paths[0], "speed"], capture_output=True, text=True).stdout.strip()


BACKENDS = {"pty": PtyBackend, "tty": TtyBackend, "tcp": TcpBackend, "rfc2217": Ser2netBackend}


class EveryLine(unittest.TestCase):
    def test_tx_reaches_the_far_end_and_the_loopback_passes_through_its_echo(self):
        for kind, make in BACKENDS.items():
            with self.subTest(line=kind):
                backend = make()
                try:
                    child = spawn("--line", backend.argument)
                    child.expect_exact(MENU)
                    far = FarEnd(backend.far_end())
                    child.send("2")
                    child.expect_exact("transmit: -")
                    child.send("abc\r")
                    child.expect_exact(RX_HEADING)
                    self.assertEqual(far.wait_for(4), b"abc\x00")
                    far.echo = True
                    child.send("6")  # stops the RX terminal; the menu starts the loopback test
                    child.expect(rb"100% - (PASS|FAIL)", timeout=30)
                    self.assertEqual(child.match.group(1), b"PASS", child.before[-300:])
                    child.send(" ")
                    child.expect_exact(MENU)
                    child.send("q")
                    child.expect(pexpect.EOF)
                    far.stop()
                finally:
                    backend.stop()

    def test_built_in_lines_pass_the_headless_loopback(self):
        for line in ("sim:wire", "sim:echo"):
            with self.subTest(line=line):
                done = subprocess.run([SCOPETEST, "--line", line, "--run", "loopback"], stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 0)


class Rfc2217(unittest.TestCase):
    def test_the_far_ends_speed_follows_the_baud_screen(self):
        backend = Ser2netBackend()
        try:
            child = spawn("--line", backend.argument)
            child.expect_exact(MENU)
            far = FarEnd(backend.far_end())
            for key, speed in (("1", "115200"), ("7", "4800"), ("6", "9600")):
                child.send("7")
                child.expect_exact("No Change   -- hit 0")
                child.send(key)
                child.expect_exact(MENU)
                end = time.monotonic() + 5
                while backend.speed() != speed and time.monotonic() < end:
                    time.sleep(0.05)
                self.assertEqual(backend.speed(), speed)
            child.send("4")
            child.expect_exact("RTU_frame[0] (e.g 01) = ")
            child.send("FF 41 FF DF\r")  # IAC in the data, doubled on the way out
            child.expect_exact(RX_HEADING)
            self.assertEqual(far.wait_for(3), b"\xffA\xff")
            os.write(far.fd, b"\xffA")  # and undoubled on the way in
            child.expect_exact("\u00a0A".encode())
            child.send("q")
            child.expect(pexpect.EOF)
            far.stop()
        finally:
            backend.stop()


class Tcp(unittest.TestCase):
    def test_refused_connection_is_one_line_and_exit_4(self):
        done = subprocess.run([SCOPETEST, "--line", f"tcp:127.0.0.1:{free_port()}"], capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 4)
        self.assertEqual(len(done.stderr.decode().splitlines()), 1)
        self.assertIn(b"Connection refused", done.stderr)

    def test_peer_gone_mid_run_leaves_a_quiet_line_and_a_working_menu(self):
        backend = TcpBackend()
        try:
            child = spawn("--line", backend.argument)
            child.expect_exact(MENU)
            fd = backend.far_end()
            socket.socket(fileno=os.dup(fd)).close()
            backend.stop()
            child.send("2")
            child.expect_exact("transmit: -")
            child.send("lost\r")  # sent into a dead connection: dropped, nothing hangs
            child.expect_exact(RX_HEADING)
            ticks = cpu_ticks(child.pid)
            time.sleep(2)
            self.assertLess(cpu_ticks(child.pid) - ticks, 20, "no spinning on the dead socket (under 10 % of a core)")
            check_still_working_and_quit(self, child)
        finally:
            backend.stop()


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class TrafficLog(unittest.TestCase):
    def test_every_byte_in_and_out_a_line_per_burst(self):
        path = scratch_path("traffic.log")
        done = subprocess.run([SCOPETEST, "--line", "sim:wire", "--run", "loopback", "--baud", "115200", "--log", path],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0)
        with open(path) as f:
            lines = f.read().splitlines()
        self.assertTrue(lines[0].startswith("# "))
        self.assertRegex(lines[1], r"^# started \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d, "
                         r"line sim:wire, 115200 bps 8N1, scopetest \d+\.\d+\.\d+$", "when, what line, how fast, who")
        sent, last = [], {">": -1.0, "<": -1.0}
        totals = {">": 0, "<": 0}
        for line in lines[2:]:
            m = re.fullmatch(r"(\d+\.\d{6}) ([<>])((?: [0-9A-F]{2})+)", line)
            self.assertIsNotNone(m, line)
            t, direction, hexes = float(m.group(1)), m.group(2), m.group(3).split()
            self.assertGreaterEqual(t, last[direction], "each direction in time order")
            last[direction] = t
            totals[direction] += len(hexes)
            if direction == ">":
                sent += hexes
        self.assertEqual(totals, {">": 3 * 514, "<": 3 * 514})
        self.assertEqual(sent[:10], ["%02X" % i for i in range(10)], "the ramp frame goes out first")

    def test_a_change_of_speed_is_a_comment_with_its_time(self):
        path = scratch_path("speeds.log")
        done = subprocess.run([SCOPETEST, "--line", "sim:wire", "--baud", "19200", "--log", path],
                              input=b"75q", capture_output=True, timeout=60)  # the baud screen: 14400 bps
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(path) as f:
            lines = f.read().splitlines()
        self.assertIn(", 19200 bps 8N1, ", lines[1])
        self.assertEqual([l.split(" ", 2)[2] for l in lines[2:]], ["speed 14400 bps 8N1 (was 19200 bps 8N1)"],
                         "the start's own speed is no change")

    def test_a_log_that_cannot_be_opened_stops_everything_first(self):
        link = scratch_path("never-made")
        done = subprocess.run([SCOPETEST, "--log", "/nonexistent/dir/log", "--line", f"pty:{link}"],
                              capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"/nonexistent/dir/log", done.stderr)
        self.assertFalse(os.path.lexists(link), "no line was opened")


if __name__ == "__main__":
    run_main(__name__)
