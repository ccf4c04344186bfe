"""A TCP or RFC 2217 peer that goes silent without FIN or RST, as a device
server that loses power: the program tells it is gone within 10 s while
data is pending, within 30 s when the line is idle, and dials again until
the server is back. The server lives in a network namespace of the test's
own behind a veth pair, whose far side is taken down (and brought up
again): nothing comes back, not even a reset. Needs root, for the
namespace; skipped otherwise."""
import os
import signal
import subprocess
import sys
import time
import unittest

from harness import MENU, run_main, spawn

ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


def ip(*args, namespace=None):
    argv = ["ip", *args] if namespace is None else ["ip", "netns", "exec", namespace, "ip", *args]
    subprocess.run(argv, check=True, capture_output=True)


class PoweredServer:
    """An echo server in a namespace joined to ours by a veth pair, on a /30
    of its own: the test's process id picks it, so that suites run side by
    side on one machine do not route to each other's servers."""

    def __init__(self, n):
        self.ns, self.near, self.far = f"scopetest-dead-{os.getpid()}-{n}", f"sdn{os.getpid() % 10000}x{n}", "far0"
        base = f"10.{200 + os.getpid() % 50}.{(os.getpid() // 50) % 256}"
        self.address = f"{base}.{4 * n + 2}"
        ip("netns", "add", self.ns)
        ip("link", "add", self.near, "type", "veth", "peer", "name", self.far, "netns", self.ns)
        ip("addr", "add", f"{base}.{4 * n + 1}/30", "dev", self.near)
        ip("link", "set", self.near, "up")
        ip("addr", "add", f"{self.address}/30", "dev", self.far, namespace=self.ns)
        ip("link", "set", self.far, "up", namespace=self.ns)
        ip("link", "set", "lo", "up", namespace=self.ns)
        self.port = 4001
        self.server = subprocess.Popen(["ip", "netns", "exec", self.ns, "socat",
                                        f"TCP-LISTEN:{self.port},bind={self.address},reuseaddr,fork", "PIPE"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        end = time.monotonic() + 10
        while subprocess.run(["ip", "netns", "exec", self.ns, "ss", "-Hltn", f"sport = :{self.port}"],
                             capture_output=True).stdout == b"":
            if time.monotonic() > end:
                raise AssertionError("the server did not listen")
            time.sleep(0.02)

    def power(self, on):
        ip("link", "set", self.far, "up" if on else "down", namespace=self.ns)

    def close(self):
        # The listener's group: the child it forked for the connection stays
        # on the dead one for ever otherwise.
        os.killpg(self.server.pid, signal.SIGKILL)
        self.server.wait()
        subprocess.run(["ip", "link", "del", self.near], capture_output=True)
        subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)


@unittest.skipUnless(ROOT, "a network namespace needs root")
class DeadPeer(unittest.TestCase):
    def start(self, n):
        server = PoweredServer(n)
        self.addCleanup(server.close)
        line = f"tcp:{server.address}:{server.port}"
        child = spawn("--line", line)
        self.addCleanup(child.close, force=True)
        child.expect_exact(MENU)
        return server, line, child

    def gone_after(self, child, line, since, limit):
        child.expect_exact(f"scopetest: {line} is gone; waiting for it to come back", timeout=limit + 20)
        took = time.monotonic() - since
        self.assertLess(took, limit)
        return took

    def test_with_data_pending_gone_within_10_s_then_back(self):
        server, line, child = self.start(1)
        child.send("2")
        child.expect_exact("transmit: -")
        server.power(False)
        lost = time.monotonic()
        child.send("data that the dead server never acknowledges\r")
        took = self.gone_after(child, line, lost, 10)
        print(f"\n  gone {took:.1f} s after the power went, with data pending", file=sys.stderr)
        server.power(True)
        child.expect_exact(f"scopetest: {line} is back", timeout=30)

    def test_idle_gone_within_30_s(self):
        server, line, child = self.start(2)
        server.power(False)
        lost = time.monotonic()
        took = self.gone_after(child, line, lost, 30)
        print(f"\n  gone {took:.1f} s after the power went, idle", file=sys.stderr)


if __name__ == "__main__":
    run_main(__name__)
