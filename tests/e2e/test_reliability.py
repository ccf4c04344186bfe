"""Faults, kills and floods: the program never hangs, never spins, keeps
what it promised, and always gives the operator a working terminal back."""
import os
import re
import signal
import threading
import time
import unittest

import pexpect

from harness import (MENU, RX_HEADING, TIMEOUT, ShellRun, check_signal_ends_the_run, check_still_working_and_quit,
                     pty_pair, quiet_for, run_main, scratch_path, screen_of, spawn)
from test_come_back import wake_ups


# How each screen is reached from the menu, and what shows it is there.
SCREENS = [
    ("menu", "", None),
    ("rx_terminal", "1", RX_HEADING),
    ("tx_line_entry", "2", b"transmit: -"),
    ("manual_frame_entry", "3", b"RTU_frame[0] (e.g 01) = "),
    ("noise_run", "51", b"(anykey to stop)"),
    ("loopback_run", "6", b"Testing"),
]


def transmitter_waits(pid, quiet=0.3, seconds=TIMEOUT):
    """True once the program has slept `quiet` seconds without a wake-up,
    within the time: sending noise it wakes every few character times, so
    its transmitter waits on a line that takes nothing."""
    before, since = wake_ups(pid), time.monotonic()
    end = since + seconds
    while time.monotonic() < end:
        time.sleep(0.02)
        now = wake_ups(pid)
        if now != before:
            before, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return True
    return False


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS"))


class Signals(unittest.TestCase):
    def test_every_screen_ends_cleanly_on_each_signal_and_releases_the_line(self):
        pair = pty_pair("signals")
        try:
            for name, keys, shown in SCREENS:
                for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                    with self.subTest(screen=name, signal=sig.name):
                        check_signal_ends_the_run(self, pair.paths[0], sig, keys, shown)
        finally:
            pair.stop()

    def test_sigtstp_never_suspends(self):
        child = spawn("--line", "sim:wire")
        child.expect_exact(MENU)
        os.kill(child.pid, signal.SIGTSTP)
        child.send("8")
        child.expect_exact("Revision")
        child.send(" q")
        child.expect(pexpect.EOF)


class VanishedLines(unittest.TestCase):
    def check_quiet_and_working(self, child, seconds=3, may_say=None):
        """Nothing new on the RX terminal for `seconds` (but for the notice
        `may_say`, once), little CPU, and the program still answers keys."""
        ticks = cpu_ticks(child.pid)
        end = time.monotonic() + seconds
        if may_say:
            try:
                child.expect(may_say, timeout=seconds)
            except pexpect.TIMEOUT:
                pass
        self.assertTrue(quiet_for(child, max(0.0, end - time.monotonic())), "the RX terminal shows nothing new")
        self.assertLess(cpu_ticks(child.pid) - ticks, 0.05 * 100 * seconds + 2, "under 5 % of a core")
        check_still_working_and_quit(self, child)

    def test_far_end_of_our_pseudo_terminal_closes(self):
        link = scratch_path("vanish-pty")
        child = spawn("--line", f"pty:{link}")
        child.expect_exact(MENU)
        child.send("1")
        child.expect_exact(RX_HEADING)
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        os.write(fd, b"bye")
        child.expect_exact(b"bye")
        os.close(fd)
        self.check_quiet_and_working(child)

    def test_socat_killed_under_a_tty_path(self):
        pair = pty_pair("vanish-tty")
        child = spawn("--line", pair.paths[0])
        child.expect_exact(MENU)
        child.send("1")
        child.expect_exact(RX_HEADING)
        far = os.open(pair.paths[1], os.O_RDWR | os.O_NOCTTY)
        os.write(far, b"last")
        child.expect_exact(b"last")
        pair.proc.kill()
        pair.proc.wait(timeout=TIMEOUT)
        os.close(far)
        child.expect_exact(f"scopetest: {pair.paths[0]} is gone; waiting for it to come back\r\n")
        # Its link stays behind; a program that takes the number meanwhile
        # holds another pseudo-terminal, never the line.
        self.check_quiet_and_working(
            child, may_say=re.compile(rf"scopetest: \S+ is now another program's pseudo-terminal; waiting for "
                                      rf"{re.escape(pair.paths[0])} to be made again\r\n".encode()))


class BlockedLine(unittest.TestCase):
    def test_noise_waits_for_a_full_line_a_key_stops_it_at_the_next_byte(self):
        link = scratch_path("blocked")
        child = spawn("--line", f"pty:{link}")
        child.expect_exact(MENU)
        child.send("71")  # 115200 bps
        child.expect_exact(MENU)
        child.send("51")  # nobody reads the far end: its buffer fills and the transmitter waits
        child.expect_exact(b"(anykey to stop)")
        self.assertTrue(transmitter_waits(child.pid), "the line's buffer filled")  # 20 KiB: under 2 s at 115200 bps
        child.send("x")
        self.assertTrue(quiet_for(child, 3), "trans waits while the line takes nothing")
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        drained = 0
        end = time.monotonic() + TIMEOUT
        while time.monotonic() < end:
            try:
                drained += len(os.read(fd, 65536))
            except BlockingIOError:
                pass
            try:
                child.expect_exact(MENU, timeout=0.05)
                break
            except pexpect.TIMEOUT:
                continue
        else:
            self.fail("the run did not stop once the line took bytes again")
        self.assertGreater(drained, 1000)
        os.close(fd)
        child.send("q")
        child.expect(pexpect.EOF)

    def test_a_signal_ends_a_run_stuck_on_a_full_line(self):
        link = scratch_path("blocked-signal")
        run = ShellRun("--line", f"pty:{link}")
        run.child.expect_exact(MENU)
        run.child.send("71")
        run.child.expect_exact(MENU)
        run.child.send("51")
        run.child.expect_exact(b"(anykey to stop)")
        pid = run.program_pid()
        self.assertTrue(transmitter_waits(pid), "the line's buffer filled")
        os.kill(pid, signal.SIGTERM)
        rc, _, before, after = run.finish()
        self.assertEqual(rc, 128 + signal.SIGTERM)
        self.assertEqual(after, before)
        self.assertFalse(os.path.lexists(link))


class Flood(unittest.TestCase):
    SECONDS = 30

    def test_a_far_end_at_full_speed_into_the_menu_and_the_rx_terminal(self):
        pair = pty_pair("flood")
        pattern = bytes(i % 251 for i in range(251 * 64))
        stop = threading.Event()
        sent = [0]

        def flood(fd):
            view = pattern
            while not stop.is_set():
                try:
                    sent[0] += os.write(fd, view)
                except BlockingIOError:
                    time.sleep(0.001)

        child = spawn("--line", pair.paths[0])
        try:
            child.expect_exact(MENU)
            child.send("71")  # 115200 bps
            child.expect_exact(MENU)
            far = os.open(pair.paths[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            writer = threading.Thread(target=flood, args=(far,), daemon=True)
            writer.start()
            time.sleep(2)  # into the menu: nobody reads, the ring fills
            child.send("1")
            child.expect_exact(RX_HEADING + screen_of(pattern[:511]))  # the 511 oldest, in order
            start_rss, shown, started = rss_kib(child.pid), 0, time.monotonic()
            while time.monotonic() - started < self.SECONDS:
                try:
                    shown += len(child.read_nonblocking(65536, timeout=0.2))
                except pexpect.TIMEOUT:
                    pass
            end_rss = rss_kib(child.pid)
            stop.set()
            writer.join(timeout=TIMEOUT)
            self.assertGreater(shown, 11520 * self.SECONDS * 0.8, "the screen kept up with the line")
            self.assertLessEqual(end_rss - start_rss, 512, f"RSS {start_rss} -> {end_rss} KiB: flat")
            begun = time.monotonic()
            child.send("q")
            child.expect(pexpect.EOF, timeout=5)
            self.assertLess(time.monotonic() - begun, 2.0, "quitting works at once")
            os.close(far)
        finally:
            stop.set()
            pair.stop()

    def test_bytes_after_a_burst_still_come(self):
        # A burst leaves a backlog, worked off without a wake-up per burst;
        # once it is gone the line must still be read (a tty read with
        # nothing there returns 0, as an ended line does).
        pair = pty_pair("after-burst")
        child = spawn("--line", pair.paths[0])
        try:
            child.expect_exact(MENU)
            child.send("71")
            child.expect_exact(MENU)
            child.send("1")
            child.expect_exact(RX_HEADING)
            far = os.open(pair.paths[1], os.O_RDWR | os.O_NOCTTY)
            burst = bytes(range(65, 65 + 26)) * 8
            for pause in (0.05, 0.3):
                os.write(far, burst)
                child.expect_exact(screen_of(burst))
                time.sleep(pause)
            os.write(far, b"after")
            child.expect_exact(b"after")
            child.send("q")
            child.expect(pexpect.EOF)
            os.close(far)
        finally:
            pair.stop()


if __name__ == "__main__":
    run_main(__name__)
