"""Drives the built scopetest in a pseudo-terminal, as an operator would.

Every wait has a deadline; nothing sleeps for a fixed time to let the
program catch up, except where the test proves that nothing happens."""
import atexit
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pexpect

SCOPETEST = os.environ.get("SCOPETEST") or os.path.join(os.path.dirname(__file__), "../../build/scopetest")
TIMEOUT = 20


def _built_with(marker):
    with open(SCOPETEST, "rb") as f:
        return marker in f.read()


# A build under ThreadSanitizer, whose runtime has threads of its own.
THREAD_SANITIZER = _built_with(b"ThreadSanitizer")
# A build under either sanitizer: slower, and its runtime reserves terabytes
# of address space for shadow memory. gcc links AddressSanitizer's runtime
# as a library, which leaves only the name of its entry in the program.
SANITIZED = THREAD_SANITIZER or _built_with(b"__asan_init")

CLEAR = b"\x1b[H\x1b[2J"


def crlf(text):
    return text.replace("\n", "\r\n").encode()


# The golden screens, shared with the unit tests.
with open(os.path.join(os.path.dirname(__file__), "../data/screens.json")) as _screens:
    SCREENS = json.load(_screens)

RX_HEADING = crlf(SCREENS["rx_heading"])
MENU = CLEAR + crlf(SCREENS["menu"])
ABOUT = CLEAR + crlf(SCREENS["about"])


def spawn(*args, **kwargs):
    """scopetest ARGS in a pseudo-terminal of its own."""
    return pexpect.spawn(SCOPETEST, list(args), timeout=TIMEOUT, dimensions=(25, 80), **kwargs)


def quiet_for(child, seconds):
    """True when the program prints nothing for that long."""
    try:
        child.expect(r"[\s\S]", timeout=seconds)
        return False
    except pexpect.TIMEOUT:
        return True


class ShellRun:
    """scopetest run by a shell in a pseudo-terminal, with `stty -g` taken
    before and after and the exit status and stderr recorded. With
    stdout_to_sleep, its standard output is a pipe that nobody reads (the
    shell says "starting" first, since the screen then never shows)."""

    def __init__(self, *args, stdout_to_sleep=False):
        self.dir = tempfile.mkdtemp(prefix="scopetest-e2e-")
        if stdout_to_sleep:
            shell = "/bin/bash"
            script = ('trap : INT; stty -g >"$D/before"; echo starting; "$@" 2>"$D/stderr" > >(exec sleep 600); '
                      'rc=$?; kill $! 2>/dev/null; echo "rc=$rc"; stty -g >"$D/after"; echo done; read -r _')
        else:
            shell = "/bin/sh"
            script = ('trap : INT; stty -g >"$D/before"; "$@" 2>"$D/stderr"; echo "rc=$?"; stty -g >"$D/after"; '
                      'echo done; read -r _')
        self.child = pexpect.spawn(shell, ["-c", script, "sh", SCOPETEST, *args],
                                   env={**os.environ, "D": self.dir}, timeout=TIMEOUT, dimensions=(25, 80))

    def program_pid(self, deadline=TIMEOUT):
        """The pid of scopetest, the shell's child."""
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) != self.child.pid:
                    continue
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        argv0 = f.read().split(b"\0")[0].decode()
                except OSError:
                    continue
                if argv0 == SCOPETEST:
                    return int(entry)
            time.sleep(0.01)
        raise AssertionError("scopetest did not start")

    def finish(self):
        """Waits for the program's end; returns (exit status, stderr, stty before, stty after)."""
        self.child.expect(rb"rc=(\d+)")
        rc = int(self.child.match.group(1))
        self.child.expect("done")
        self.child.sendline("")
        self.child.expect(pexpect.EOF)
        with open(f"{self.dir}/stderr") as f:
            err = f.read()
        with open(f"{self.dir}/before") as f:
            before = f.read()
        with open(f"{self.dir}/after") as f:
            after = f.read()
        shutil.rmtree(self.dir, ignore_errors=True)
        return rc, err, before, after


def check_still_working_and_quit(test, child):
    """8 leaves the RX terminal (or is taken by the menu) and opens the
    about box; a key closes it and Q quits, with exit status 0."""
    child.send("8")
    child.expect_exact("Revision")
    child.send(" q")
    child.expect(pexpect.EOF)
    child.close()
    test.assertEqual(child.exitstatus, 0)


def check_signal_ends_the_run(test, line, sig, keys="", shown=None):
    """A run on `line`, at the menu and then after `keys` (once `shown` is
    on the screen), ended by signal `sig`: exit status 128+sig, the
    terminal's settings as they were, and the line free for the next run."""
    run = ShellRun("--line", line)
    run.child.expect_exact(MENU)
    run.child.send(keys)
    if shown:
        run.child.expect_exact(shown)
    os.kill(run.program_pid(), sig)
    rc, _, before, after = run.finish()
    test.assertEqual(rc, 128 + sig)
    test.assertEqual(after, before, "stty -g as it was")
    again = spawn("--line", line)  # the lock went with the run
    again.expect_exact(MENU)
    again.send("q")
    again.expect(pexpect.EOF)


class Socat:
    """socat between two addresses, waiting until the given paths exist;
    stopped by stop()."""

    def __init__(self, addresses, paths):
        self.paths = paths
        for p in paths:
            if os.path.lexists(p):
                os.unlink(p)
        self.proc = subprocess.Popen(["socat", *addresses], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + TIMEOUT
        while not all(os.path.exists(p) for p in paths):
            if self.proc.poll() is not None or time.monotonic() > end:
                raise AssertionError(f"socat {addresses} did not start")
            time.sleep(0.01)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=TIMEOUT)


_SCRATCH_LOCK = threading.Lock()


def user_of_its_own():
    """A user id that no other process has, for a test that limits a user's
    processes: the limit counts every process of the user, and tests side
    by side that shared one (nobody) refused each other's."""
    return 100000 + os.getpid()


def poll_until(condition, seconds=TIMEOUT):
    """True once `condition()` holds, looked at every 20 ms, within the time."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return False


def scratch_path(name):
    """A path in this test run's scratch folder, removed when the run ends
    (tests that run cells side by side ask from several threads at once)."""
    base = os.path.join(tempfile.gettempdir(), f"scopetest-e2e-{os.getpid()}")
    with _SCRATCH_LOCK:
        if not os.path.isdir(base):
            os.makedirs(base)
            atexit.register(shutil.rmtree, base, True)
    return os.path.join(base, name)


def pty_pair(name):
    """Two linked pseudo-terminals (a null-modem cable), raw on both sides."""
    a, b = scratch_path(f"{name}-a"), scratch_path(f"{name}-b")
    return Socat([f"PTY,raw,echo=0,link={a}", f"PTY,raw,echo=0,link={b}"], [a, b])


def pty_echo(name):
    """A pseudo-terminal whose every byte comes straight back (a TX-RX jumper)."""
    link = scratch_path(name)
    return Socat([f"PTY,raw,echo=0,link={link}", "PIPE"], [link])


class FarEnd:
    """The test's side of a line: raw reads and writes on a tty path."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def write(self, data):
        os.write(self.fd, data)

    def read(self, count, timeout=5.0, quiet=0.3):
        """Reads `count` bytes within the timeout, then whatever more comes
        before the line has been quiet for `quiet` seconds."""
        got = b""
        end = time.monotonic() + timeout
        while len(got) < count and time.monotonic() < end:
            got += self._read_for(min(0.05, max(0.0, end - time.monotonic())))
        while True:
            more = self._read_for(quiet)
            if not more:
                return got
            got += more

    def _read_for(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return b""
        try:
            return os.read(self.fd, 4096)
        except BlockingIOError:
            return b""

    def close(self):
        os.close(self.fd)


# The screen's rendering of each byte: CP437 glyphs, with BEL, BS, TAB, LF
# and CR acted on by the terminal.
_ACTED = {0x07: "\a", 0x08: "\b", 0x09: "\t", 0x0A: "\r\n", 0x0D: "\r"}
_LOW = " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
       "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"


def glyph(byte):
    if byte in _ACTED:
        return _ACTED[byte]
    if byte < 0x20:
        return _LOW[byte]
    if byte == 0x7F:
        return "\u2302"
    return bytes([byte]).decode("cp437")


def screen_of(data):
    """The terminal bytes that show `data` received by the RX terminal."""
    return "".join(glyph(b) for b in data).encode()


def modbus_crc(data):
    """The CRC-16/MODBUS of `data`."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(data):
    """`data` with its CRC-16/MODBUS appended, low byte first, as a frame carries it."""
    crc = modbus_crc(data)
    return bytes(data) + bytes([crc & 0xFF, crc >> 8])


def run_main(module_name):
    """Runs every test case of the module; exit status 0 when all passed."""
    import unittest
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[module_name])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


def free_port():
    """A port of 127.0.0.1 nobody listens on now (suites side by side take their own)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Ser2net:
    """ser2net serving one device on a free port of 127.0.0.1, `accepter`
    being how it speaks there: "telnet(rfc2217),tcp" or "tcp" (a raw port)."""

    def __init__(self, device, accepter):
        self.dir = tempfile.mkdtemp(prefix="scopetest-s2n-")
        self.port = free_port()
        config = os.path.join(self.dir, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("connection: &con0\n"
                    f"  accepter: {accepter},127.0.0.1,{self.port}\n"
                    f"  connector: serialdev,{device},9600n81,local\n")
        self.server = subprocess.Popen(["ser2net", "-n", "-d", "-c", config], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        end = time.monotonic() + TIMEOUT
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > end or self.server.poll() is not None:
                    self.stop()
                    raise AssertionError("ser2net did not start")
                time.sleep(0.05)

    def stop(self):
        self.server.terminate()
        self.server.wait(timeout=TIMEOUT)
        shutil.rmtree(self.dir, ignore_errors=True)
