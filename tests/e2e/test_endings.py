"""Every ending, wherever the program is: a signal ends the run within a
second and gives the operator's terminal back even while the program is
blocked writing to a screen nobody reads, to a full pipe or to a log FIFO
whose reader has stopped, or while a TCP connect waits; every signal whose
default would end the process does the same; after SIGSTOP and SIGCONT the
terminal is raw again."""
import itertools
import json
import os
import select
import signal
import socket
import termios
import threading
import time
import unittest

import pexpect

from harness import (MENU, RX_HEADING, THREAD_SANITIZER, TIMEOUT, ShellRun, check_signal_ends_the_run, poll_until,
                     pty_pair, run_main, scratch_path, spawn)


def process_state(pid):
    """The state letter of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def blocked_in_write(pid, seconds=15.0):
    """True once the process's main thread sits in write(2) (syscall 1 on
    x86-64, 64 on arm64), within the time."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with open(f"/proc/{pid}/syscall") as f:
                if f.read().split()[0] in ("1", "64"):
                    return True
        except (OSError, IndexError):
            pass
        time.sleep(0.05)
    return False


def read_until(fd, wanted, seconds=TIMEOUT):
    """Reads the descriptor until `wanted` has come, within the time."""
    got, end = b"", time.monotonic() + seconds
    while wanted not in got and time.monotonic() < end:
        if select.select([fd], [], [], max(0.0, end - time.monotonic()))[0]:
            got += os.read(fd, 65536)
    return wanted in got


def connecting(pid, port):
    """Whether the process holds a TCP socket whose connect to 127.0.0.1:port
    is under way (SYN_SENT in /proc/net/tcp)."""
    sockets = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            sockets.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass  # closed meanwhile
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return any(row[2] == f"0100007F:{port:04X}" and row[3] == "02" and f"socket:[{row[9]}]" in sockets for row in rows)


def ends_within(pid, seconds):
    """True when the process has ended (gone or a zombie) within the time."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if process_state(pid) in (None, "Z"):
            return True
        time.sleep(0.01)
    return False


class Flood:
    """A far end that writes as fast as the line takes bytes."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        chunk = bytes(range(0x80, 0x100)) * 32  # drawn as two or three bytes each: the screen fills fast
        while not self.stop.is_set():
            try:
                os.write(self.fd, chunk)
            except BlockingIOError:
                time.sleep(0.005)
            except OSError:
                return

    def close(self):
        self.stop.set()
        self.thread.join(timeout=TIMEOUT)
        os.close(self.fd)


class BlockedWrites(unittest.TestCase):
    def setUp(self):
        self.pair = pty_pair("blocked-writes")

    def tearDown(self):
        self.pair.stop()

    def flood_the_rx_terminal(self, run):
        run.child.expect_exact(MENU)
        run.child.send("71")  # 115200 bps: the flood fills a buffer in well under a second
        run.child.expect_exact(MENU)
        run.child.send("1")
        run.child.expect_exact(RX_HEADING)
        return Flood(self.pair.paths[1])

    def check_ends_on_sigterm(self, run, flood):
        pid = run.program_pid()
        self.assertTrue(blocked_in_write(pid), "the program waits in a write that nobody takes")
        os.kill(pid, signal.SIGTERM)
        self.assertTrue(ends_within(pid, 1.0), "SIGTERM ended the run within a second")
        flood.close()
        rc, _, before, after = run.finish()
        self.assertEqual(rc, 128 + signal.SIGTERM)
        self.assertEqual(after, before, "stty -g as it was")

    def test_screen_nobody_reads(self):
        run = ShellRun("--line", self.pair.paths[0])
        flood = self.flood_the_rx_terminal(run)
        self.check_ends_on_sigterm(run, flood)  # nothing reads the pseudo-terminal meanwhile

    def test_standard_output_a_full_pipe(self):
        run = ShellRun("--line", self.pair.paths[0], stdout_to_sleep=True)
        run.child.expect_exact("starting")  # the screen goes to the pipe from here on
        # What the pipe has taken so far, read through the program's own
        # descriptor: the menu, and after the baud screen's confirmation the
        # menu again. The flood fills the pipe after that.
        screen = os.open(f"/proc/{run.program_pid()}/fd/1", os.O_RDONLY | os.O_NONBLOCK)
        try:
            self.assertTrue(read_until(screen, MENU), "the menu")
            run.child.send("71")
            self.assertTrue(read_until(screen, MENU), "the menu after the baud screen")
        finally:
            os.close(screen)
        run.child.send("1")
        flood = Flood(self.pair.paths[1])
        self.check_ends_on_sigterm(run, flood)

    def test_log_fifo_whose_reader_has_stopped(self):
        fifo = scratch_path("log-fifo")
        if os.path.lexists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # opened, never read
        try:
            run = ShellRun("--line", self.pair.paths[0], "--log", fifo)
            flood = self.flood_the_rx_terminal(run)
            self.check_ends_on_sigterm(run, flood)
        finally:
            os.close(reader)


class WhileConnecting(unittest.TestCase):
    def test_ctrl_c_while_a_tcp_connect_waits(self):
        # A listener whose queue is full drops further SYNs: the connect waits.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        queued = []
        for _ in range(4):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            queued.append(s)
        self.assertTrue(poll_until(lambda: select.select([], queued, [], 0)[1]), "a connection fills the queue")
        try:
            run = ShellRun("--line", f"tcp:127.0.0.1:{port}")
            pid = run.program_pid()
            self.assertTrue(poll_until(lambda: connecting(pid, port)), "the program's connect waits")
            began = time.monotonic()
            run.child.sendcontrol("c")
            rc, err, before, after = run.finish()
            self.assertLess(time.monotonic() - began, 1.0, "Ctrl-C ended the wait at once")
            self.assertEqual(rc, 128 + signal.SIGINT)
            self.assertEqual(err, "")
            self.assertEqual(after, before)
        finally:
            for s in queued:
                s.close()
            listener.close()


class EverySignal(unittest.TestCase):
    def test_each_terminating_signal_restores_the_terminal_and_releases_the_line(self):
        pair = pty_pair("every-signal")
        names = ["SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM", "SIGPROF", "SIGXCPU", "SIGXFSZ", "SIGTRAP",
                 "SIGSYS", "SIGSTKFLT", "SIGQUIT", "SIGPWR"]
        if THREAD_SANITIZER:
            # clang's ThreadSanitizer starts a thread of its own before main,
            # which leaves SIGSYS open (it counts as a synchronous signal), so
            # a SIGSYS sent to the process may be taken there, by its default
            # action, before the program could block it: a property of that
            # runtime's thread, not of the program.
            names.remove("SIGSYS")
        try:
            for name in names:
                sig = getattr(signal, name)
                with self.subTest(signal=name):
                    check_signal_ends_the_run(self, pair.paths[0], sig)
        finally:
            pair.stop()


def has_thread(pid, name):
    try:
        return any(open(f"/proc/{pid}/task/{t}/comm").read().strip() == name for t in os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return False


class TwoSignals(unittest.TestCase):
    """Of two signals, the first sent decides the status and the report's
    `signal`, in every kind of run and whichever is the lower number. They
    come 20 ms apart: two that come together (within the kernel's wake-up of
    the reader, tens of microseconds) are handed over lowest-numbered
    first, with nothing in them to tell which was sent first."""

    def test_the_first_sent_decides(self):
        report = scratch_path("two-signals.json")
        kinds = {  # the arguments, the thread that shows the signals are read, whether a report tells
            "one loopback": (["--run", "loopback", "--baud", "1200", "--line", "sim:wire", "-q"], "signals", False),
            "burn-in": (["--run", "loopback", "--for", "60s", "--line", "sim:wire", "-q", "--report", report],
                        "signals", True),
            "rack": (["--run", "loopback", "--for", "60s", "--line", "sim:wire", "--line", "sim:wire", "-q",
                      "--report", report], "line runs", True),
            "menu": (["--line", "sim:wire"], None, False),
        }
        for (kind, (args, thread, reported)), (first, second) in itertools.product(
                kinds.items(), [(signal.SIGINT, signal.SIGHUP), (signal.SIGTERM, signal.SIGINT)]):
            with self.subTest(kind=kind, first=first.name, second=second.name):
                if os.path.exists(report):
                    os.unlink(report)
                child = spawn(*args)
                try:
                    if thread:
                        poll_until(lambda: has_thread(child.pid, thread))
                    else:
                        child.expect_exact(MENU)
                    os.kill(child.pid, first)
                    time.sleep(0.02)
                    os.kill(child.pid, second)
                    child.expect(pexpect.EOF, timeout=TIMEOUT)
                finally:
                    child.close(force=True)
                self.assertEqual(child.exitstatus, 128 + first)
                if reported:
                    with open(report) as f:
                        self.assertEqual(json.load(f)["signal"], first.name)


class StopAndContinue(unittest.TestCase):
    def test_raw_mode_again_after_sigstop_and_sigcont(self):
        run = ShellRun("--line", "sim:wire")
        run.child.expect_exact(MENU)
        pid = run.program_pid()
        os.kill(pid, signal.SIGSTOP)
        # What a job-control shell does while its job is stopped: its own,
        # cooked settings on the terminal.
        attrs = termios.tcgetattr(run.child.child_fd)
        attrs[3] |= termios.ICANON | termios.ECHO
        termios.tcsetattr(run.child.child_fd, termios.TCSANOW, attrs)
        os.kill(pid, signal.SIGCONT)
        self.assertTrue(poll_until(lambda: not termios.tcgetattr(run.child.child_fd)[3] & termios.ICANON),
                        "raw again")
        run.child.send("8")  # a single key, no Enter: taken only in raw mode
        run.child.expect_exact("Revision")
        run.child.send(" q")
        rc, _, _, _ = run.finish()
        self.assertEqual(rc, 0)


if __name__ == "__main__":
    run_main(__name__)
