"""Servers that misbehave on purpose, on an RFC 2217 line and a raw TCP line
at 115200 bps: a flood of COM-PORT answers, of option requests whose
replies are never read, of IAC DO, a subnegotiation that never ends, a
negotiation loop, and plain data as the yardstick. The bounds are hang
guards, not benchmarks: a spinning loop takes a whole core and a kept
flood grows without end, so each must stay within a few MiB and well under
a core, show the data it carries and nothing else, and leave the program
working."""
import os
import threading
import unittest

import pexpect

from harness import MENU, RX_HEADING, check_still_working_and_quit, run_main, screen_of, spawn
from hostile_peers import DATA, HostileServer, cost, rss_kib

SECONDS = 3
MOST_GROWTH_KIB = 16 * 1024  # over what it took at the start: a sanitizer build starts some 20 MiB larger
# A sanitizer build keeps freed memory aside (256 MiB by default): keep 1 MiB.
ENV = {**os.environ, "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=1"]))}
MOST_CPU = 0.25  # of one core

# (line kind, behaviour, screen, what the screen shows of it)
CASES = [
    ("rfc2217", "data flood", "rx", screen_of(DATA[:200])),
    ("rfc2217", "answer flood", "rx", b""),
    ("rfc2217", "unread request flood", "rx", b""),
    ("rfc2217", "endless subnegotiation", "rx", b"x" * 200),  # past the cap, data
    ("rfc2217", "IAC DO flood", "rx", b""),
    ("rfc2217", "negotiation loop", "rx", b""),
    ("tcp", "data flood", "rx", screen_of(DATA[:200])),
    ("tcp", "data flood", "menu", None),
]


class Screen(threading.Thread):
    """Reads what the program shows, so that its screen never blocks it."""

    def __init__(self, child):
        super().__init__(daemon=True)
        self.child, self.shown, self.stopping = child, bytearray(child.buffer), threading.Event()
        self.start()

    def run(self):
        while not self.stopping.is_set():
            try:
                self.shown += self.child.read_nonblocking(65536, timeout=0.1)
            except pexpect.TIMEOUT:
                continue
            except pexpect.EOF:
                return

    def stop(self):
        self.stopping.set()
        self.join()
        return bytes(self.shown)


class HostileServers(unittest.TestCase):
    def test_each_costs_about_what_a_data_flood_does(self):
        for kind, behaviour, screen, shows in CASES:
            with self.subTest(line=kind, server=behaviour, screen=screen):
                server = HostileServer(behaviour)
                try:
                    line = f"rfc2217://127.0.0.1:{server.port}" if kind == "rfc2217" else f"tcp:127.0.0.1:{server.port}"
                    child = spawn("--line", line, "--baud", "115200", env=ENV)
                    child.expect_exact(MENU)
                    at_start_kib = rss_kib(child.pid)  # the flood comes after a pause
                    if screen == "rx":
                        child.send("1")
                        child.expect_exact(RX_HEADING)
                    shown = Screen(child)
                    cpu, now_kib, peak_kib = cost(child.pid, SECONDS)
                    shown = shown.stop()
                    self.assertLess(cpu, MOST_CPU, f"{cpu:.0%} of a core")
                    self.assertLess(peak_kib - at_start_kib, MOST_GROWTH_KIB,
                                    f"RSS {at_start_kib} KiB at the start, {now_kib} KiB now, peak {peak_kib} KiB")
                    if shows == b"":
                        self.assertEqual(shown, b"", "the protocol's own bytes are no data")
                    elif shows is not None:
                        self.assertIn(shows, shown)
                    check_still_working_and_quit(self, child)
                finally:
                    server.stop()


if __name__ == "__main__":
    run_main(__name__)
