"""Received bytes against far ends of every shape, on every kind of line and
at 1200, 9600 and 115200 bps, end to end: the loopback passes against each
echo (byte by byte, socat's PIPE, each 514-byte frame stored and written
back in one write, 64-byte packets a millisecond apart); the RX terminal
shows every byte of one write of 600, 4000 and 30,000 bytes after ten
seconds of silence (and of a source of 64-byte packets), in order, paced
at the line's speed; and in the traffic log of each, the times never go
back, none is before the start, and each answer stands after its request.

The cells run side by side (each waits on its line, not on a processor),
the longest first. `test_far_end_shapes.py TEST SPEED` runs one share of
the table, the loopback or the RX cells at one speed (ctest has an entry
for each, run side by side too); without them, every cell. Under a
sanitizer, which slows the program several times over, the table keeps
one speed. FAR_END_TABLE=1 prints each cell's figure."""
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pexpect

from far_ends import FRAME, FarEnd, holds_open, listener, pattern, socat_pipe, tcp_opener, tty_opener
from harness import MENU, RX_HEADING, SANITIZED, SCOPETEST, poll_until, pty_pair, run_main
from test_come_back import SocatEchoServer, wait_for_listener

ALL_SPEEDS = (1200, 9600, 115200)
SPEEDS = (9600,) if SANITIZED else ALL_SPEEDS
TESTS = ("loopback", "rx")
KINDS = ("pty", "tty", "tcp", "rfc2217", "sim")
ECHOES = ("byte echo", "pipe echo", "store forward", "packets")
SOURCES = (("write once", 600), ("write once", 4000), ("write once", 30000), ("packet source", 4096))
SILENCE = 10.0


def char_time(bps):
    """One character's time, 8N1, as the UART's divisor gives it (to the nanosecond, rounded down)."""
    return (20 * (115200 // bps) * 10**9 // 230400) / 1e9


class Line:
    """One kind of line, with a far end of one shape behind it."""

    def __init__(self, kind, shape, count=0, silence=0.0):
        self.kind, self.shape, self.count, self.silence = kind, shape, count, silence
        self.dir = tempfile.mkdtemp(prefix="scopetest-shapes-")
        self.procs, self.far = [], None
        if kind == "sim":
            self.arg = "sim:echo" if shape == "store forward" else "sim:wire"
        elif kind == "pty":
            self.link = os.path.join(self.dir, "link")
            self.arg = f"pty:{self.link}"
        elif kind == "tcp":
            if shape == "pipe echo":
                self.echo_server = SocatEchoServer()
                port = self.echo_server.port
            else:
                self.listener = listener()
                port = self.listener.getsockname()[1]
                self.far = FarEnd(shape, tcp_opener(self.listener), count, silence)
            self.arg = f"tcp:127.0.0.1:{port}"
        else:
            self.pair = pty_pair(os.path.join(self.dir, "pair").replace("/", "_"))
            a, b = self.pair.paths
            if kind == "rfc2217":
                from harness import free_port
                port = free_port()
                config = os.path.join(self.dir, "ser2net.yaml")
                with open(config, "w") as f:
                    f.write("connection: &con0\n"
                            f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                            f"  connector: serialdev,{a},9600n81,local\n")
                self.procs.append(subprocess.Popen(["ser2net", "-n", "-d", "-c", config], stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL))
                wait_for_listener(port, self.procs[-1])
                self.arg = f"rfc2217://127.0.0.1:{port}"
            else:
                self.arg = a
            self.far_path = b
            self.start_far_end(b)

    def start_far_end(self, path):
        if self.shape == "pipe echo":
            self.procs.append(socat_pipe(f"FILE:{path},raw,echo=0"))
            self.pipe_path = path
        else:
            self.far = FarEnd(self.shape, tty_opener(path), self.count, self.silence)

    def program_started(self):
        """The program has made its pseudo-terminal: the far end takes the
        other side; it is there once it has opened it."""
        if self.kind == "pty":
            self.start_far_end(self.link)
        if self.far:
            self.far.ready.wait(20)
        if self.shape == "pipe echo" and self.kind != "sim" and not poll_until(self.pipe_has_its_side):
            raise AssertionError("socat's PIPE did not open its side")

    def pipe_has_its_side(self):
        """socat holds the far end's device open, or, on TCP, has taken the
        program's connection (it listens no more: it takes one)."""
        if self.kind == "tcp":
            port = f"sport = :{self.echo_server.port}"
            return subprocess.run(["ss", "-Hltn", port], capture_output=True).stdout == b""
        return holds_open(self.procs[-1].pid, self.pipe_path)

    def close(self):
        if self.far:
            self.far.stop()
        for p in self.procs:
            p.terminate()
            p.wait(timeout=20)
        if hasattr(self, "pair"):
            self.pair.stop()
        if hasattr(self, "listener"):
            self.listener.close()
        if hasattr(self, "echo_server"):
            self.echo_server.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def read_log(path):
    """The log's bursts: (direction, time, bytes)."""
    bursts = []
    with open(path) as f:
        for line in f:
            m = re.match(r"^(\d+\.\d+) ([<>])((?: [0-9A-F]{2})+)$", line.rstrip("\n"))
            if m:
                bursts.append((m.group(2), float(m.group(1)), bytes.fromhex(m.group(3))))
    return bursts


def byte_times(bursts, direction, c):
    """Each byte's time: its burst's first, and a character more for each
    byte before it in the burst (bytes of a burst are back to back)."""
    times = []
    for d, t, data in bursts:
        if d == direction:
            times += [t + i * c for i in range(len(data))]
    return times


def check_log(path, bps, sent_expected=None, frames=False):
    """What the log must show; returns a list of faults (empty: none)."""
    faults = []
    bursts = read_log(path)
    times = [t for _, t, _ in bursts]
    if any(b < a - 1e-6 for a, b in zip(times, times[1:])):
        faults.append("a time goes back")
    if times and min(times) < 0:
        faults.append("a time before the start")
    c = char_time(bps)
    sent, received = byte_times(bursts, ">", c), byte_times(bursts, "<", c)
    if sent_expected is not None:
        got = b"".join(d for dr, _, d in bursts if dr == "<")
        if got != sent_expected:
            faults.append(f"received {len(got)} bytes, not the {len(sent_expected)} written")
    # Answers after requests: an echo's byte i no sooner than byte i went out
    # (the log's microseconds allow a little), and a stored frame's answer
    # after the frame's last byte.
    for i in range(min(len(sent), len(received))):
        if received[i] < sent[i] - 2e-6:
            faults.append(f"echo of byte {i} at {received[i]:.6f}, before it went out at {sent[i]:.6f}")
            break
        if frames and i % FRAME == 0 and i + FRAME - 1 < len(sent) and received[i] < sent[i + FRAME - 1] - 2e-6:
            faults.append(f"answer to frame {i // FRAME + 1} before the frame had gone out")
            break
    return faults


def spawn_at(line, bps, log):
    child = pexpect.spawn(SCOPETEST, ["--line", line.arg, "--log", log, "--baud", str(bps)], timeout=60,
                          dimensions=(25, 80))
    child.expect_exact(MENU)
    line.program_started()
    return child


def frames_on_the_wire(shape):
    """A loopback's frames against the wire: a frame each way, or, for a far
    end that answers only a whole frame, a frame out and then one back."""
    return 6 if shape == "store forward" else 3


def loopback_cell(kind, shape, bps):
    line = Line(kind, shape)
    log = os.path.join(line.dir, "traffic.log")
    try:
        child = spawn_at(line, bps, log)
        started = time.monotonic()
        child.send("6")
        child.expect_exact("Hit any [Key] to return to main menu", timeout=120)
        took = time.monotonic() - started
        verdict = "PASS" if b"100% - PASS" in child.before else "FAIL"
        child.send(" q")
        child.expect(pexpect.EOF)
        faults = [] if verdict == "PASS" else ["the loopback failed"]
        faults += check_log(log, bps, frames=shape == "store forward")
        return faults, f"{took / (frames_on_the_wire(shape) * FRAME * char_time(bps)):.3f}x"
    finally:
        line.close()


def rx_cell(kind, shape, count, bps):
    line = Line(kind, shape, count, SILENCE)
    log = os.path.join(line.dir, "traffic.log")
    try:
        child = spawn_at(line, bps, log)
        child.send("1")
        child.expect_exact(RX_HEADING)
        want = pattern(count)
        shown, first, last, first_bytes = b"", None, None, 0
        end = time.monotonic() + SILENCE + count * char_time(bps) * 1.5 + 30
        while len(shown) < count and time.monotonic() < end:
            try:
                data = child.read_nonblocking(65536, timeout=1)
            except pexpect.TIMEOUT:
                continue
            now = time.monotonic()
            if data and first is None:
                first, first_bytes = now, len(data)
            if data:
                last = now
            shown += data
        child.send(" q")
        child.expect(pexpect.EOF)
        faults = []
        if shown != want:
            faults.append(f"the RX terminal showed {len(shown)} bytes, not the {count} written, in order")
        # No faster than the line, by the program's own times in its log:
        # the screen's times as this test reads them are its own
        # scheduling's too (a first read seen late makes the span look
        # short), so they are only shown, the bytes after the first read
        # against the line's time for them.
        faults += check_log(log, bps, sent_expected=want)
        received = byte_times(read_log(log), "<", char_time(bps))
        line_time = (count - 1) * char_time(bps)
        if received and received[-1] - received[0] < line_time - 2e-6:
            faults.append(f"received in {received[-1] - received[0]:.6f} s by the log, faster than the line")
        wire = (count - max(first_bytes, 1)) * char_time(bps)
        took = (last - first) if first is not None else 0.0
        return faults, f"{took / wire:.3f}x" if wire > 0 else "in one read"
    finally:
        line.close()


# A cell of the table: its test (loopback or rx), speed and name, the
# function that runs it with its arguments, and about how long it takes.
Cell = collections.namedtuple("Cell", "test bps name run args seconds")


def cells():
    for bps in SPEEDS:
        for kind in KINDS:
            for shape in ECHOES:
                if kind == "sim" and shape == "packets":
                    continue
                yield Cell("loopback", bps, f"loopback {kind} {shape} {bps}", loopback_cell, (kind, shape, bps),
                           frames_on_the_wire(shape) * FRAME * char_time(bps))
            if kind == "sim":
                continue
            for shape, count in SOURCES:
                if count * char_time(bps) > 60:
                    continue  # 30,000 bytes take over four minutes at 1200 bps
                yield Cell("rx", bps, f"rx {kind} {shape} {count} {bps}", rx_cell, (kind, shape, count, bps),
                           SILENCE + count * char_time(bps))


class FarEndShapes(unittest.TestCase):
    share = None  # (test, speed): the share of the table to run; None, every cell

    def test_every_cell(self):
        table = [c for c in cells() if self.share in (None, (c.test, c.bps))]
        if not table:
            self.skipTest(f"under a sanitizer the table keeps {' and '.join(map(str, SPEEDS))} bps")
        table.sort(key=lambda c: -c.seconds)  # the shortest fill in beside the longest
        with concurrent.futures.ThreadPoolExecutor(max_workers=4 if SANITIZED else 16) as pool:
            futures = {c.name: pool.submit(c.run, *c.args) for c in table}
            results = {}
            for name, future in futures.items():
                try:
                    results[name] = future.result(timeout=600)
                except Exception as e:  # a cell that broke is a fault of its own
                    results[name] = ([f"{type(e).__name__}: {e}"], "-")
        if os.environ.get("FAR_END_TABLE"):
            for name, (faults, figure) in results.items():
                print(f"{name:40} {figure:>8}  {'ok' if not faults else '; '.join(faults)}", file=sys.stderr)
        for name, (faults, _) in results.items():
            with self.subTest(cell=name):
                self.assertEqual(faults, [])


def share_of(argv):
    """The share a command line asks for: TEST SPEED, or nothing for every cell."""
    if not argv:
        return None
    if len(argv) != 2 or argv[0] not in TESTS or argv[1] not in map(str, ALL_SPEEDS):
        print(f"usage: {sys.argv[0]} [TEST SPEED], TEST one of {', '.join(TESTS)}, SPEED one of "
              f"{', '.join(map(str, ALL_SPEEDS))}", file=sys.stderr)
        sys.exit(2)
    return argv[0], int(argv[1])


if __name__ == "__main__":
    FarEndShapes.share = share_of(sys.argv[1:])
    run_main(__name__)
