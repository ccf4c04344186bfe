"""Lines that come back by themselves: a socat pty link removed and made
again (the same link path, a new pseudo-terminal behind it) under the RX
and the TX terminal, with the operator told when it goes and when it is
back, no wake-ups while it is away, and both in the traffic log; a TCP
server and ser2net stopped and started again; and the program's own
pseudo-terminal, whose far end closes and opens again."""
import fcntl
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import pexpect

from harness import MENU, RX_HEADING, TIMEOUT, pty_pair, quiet_for, run_main, scratch_path, spawn
from harness import free_port


def wake_ups(pid):
    """Voluntary context switches (each a sleep that ended, so each a
    wake-up; being preempted while running is none), over the program's
    threads: the main one and those it names. A sanitizer's threads keep the
    program's name and are left out (ThreadSanitizer's own wakes ten times a
    second)."""
    def read(task, name):
        with open(f"/proc/{pid}/task/{task}/{name}") as f:
            return f.read()

    program = read(pid, "comm")
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        if int(task) != pid and read(task, "comm") == program:
            continue
        total += sum(int(line.split()[1]) for line in read(task, "status").splitlines()
                     if line.startswith("voluntary_ctxt_switches"))
    return total


def what_it_waits_on(pid):
    """For a failure's message: each thread's wake-ups and the folders its
    inotify watches (from /proc's fdinfo), to tell what woke it."""
    lines = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status") as f:
            wakes = [l.split()[1] for l in f if l.startswith("voluntary_ctxt_switches")]
        with open(f"/proc/{pid}/task/{task}/comm") as f:
            lines.append(f"thread {task} {f.read().strip()}: {wakes[0]} wake-ups")
    for fd in os.listdir(f"/proc/{pid}/fdinfo"):
        try:
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                watches = [l.strip() for l in f if l.startswith("inotify")]
        except OSError:
            continue
        for w in watches:
            inode = int(w.split("ino:")[1].split()[0], 16)
            folders = [d for d in ("/dev/pts", "/dev", os.path.dirname(scratch_path("x")), "/tmp")
                       if os.path.exists(d) and os.stat(d).st_ino == inode]
            lines.append(f"fd {fd} {w} {folders}")
    return "\n".join(lines)


def read_at_least(fd, count):
    """What a descriptor gives until `count` bytes have come, or the deadline."""
    got = b""
    end = time.monotonic() + TIMEOUT
    while len(got) < count and select.select([fd], [], [], max(0.0, end - time.monotonic()))[0]:
        got += os.read(fd, 16)
    return got


class SocatLink:
    """A null-modem pair of pseudo-terminals at fixed link paths, which the
    test can take away and bring back."""

    def __init__(self, name):
        self.name = name
        self.pair = pty_pair(name)
        self.path, self.far_path = self.pair.paths

    def take_away(self):
        self.pair.proc.kill()
        self.pair.proc.wait(timeout=TIMEOUT)
        for p in self.pair.paths:
            if os.path.lexists(p):
                os.unlink(p)

    def bring_back(self):
        self.pair = pty_pair(self.name)
        return time.monotonic()

    def far_end(self):
        return os.open(self.far_path, os.O_RDWR | os.O_NOCTTY)

    def stop(self):
        self.pair.stop()


class ComeBack(unittest.TestCase):
    def setUp(self):
        self.link = SocatLink(f"come-back-{self.id().rsplit('.', 1)[1]}")
        self.addCleanup(self.link.stop)

    def start(self, *extra):
        child = spawn("--line", self.link.path, *extra)
        self.addCleanup(child.close, force=True)
        child.expect_exact(MENU)
        return child

    def take_away_and_bring_back(self, child):
        self.link.take_away()
        child.expect_exact(f"scopetest: {self.link.path} is gone; waiting for it to come back")
        back_at = self.link.bring_back()
        child.expect_exact(f"scopetest: {self.link.path} is back")
        return time.monotonic() - back_at

    def test_the_rx_terminal_shows_bytes_again_with_no_key_pressed(self):
        child = self.start()
        child.send("1")
        child.expect_exact(RX_HEADING)
        far = self.link.far_end()
        os.write(far, b"first")
        child.expect_exact(b"first")
        os.close(far)
        latency = self.take_away_and_bring_back(child)
        self.assertLess(latency, 2.0, "back as soon as the link is there (a hang guard, not a measure)")
        far = self.link.far_end()
        os.write(far, b"second")
        child.expect_exact(b"second")
        os.close(far)

    def test_the_tx_terminal_reaches_the_new_far_end(self):
        child = self.start()
        self.take_away_and_bring_back(child)
        far = self.link.far_end()
        child.send("2")
        child.expect_exact("transmit: -")
        child.send("abc\r")
        child.expect_exact(RX_HEADING)
        self.assertEqual(read_at_least(far, 4), b"abc\x00")
        os.close(far)

    def test_nothing_wakes_while_the_line_is_away(self):
        child = self.start()
        child.send("1")
        child.expect_exact(RX_HEADING)
        self.link.take_away()
        child.expect_exact("is gone")
        # The events of the link's removal are read a rest later: counted from
        # a second without a wake-up (a sanitizer on a loaded machine takes
        # longer to get there than the rest).
        before, end = wake_ups(child.pid), time.monotonic() + 15
        while time.monotonic() < end:
            time.sleep(1)
            now = wake_ups(child.pid)
            if now == before:
                break
            before = now
        time.sleep(5)
        woken = wake_ups(child.pid) - before
        self.assertEqual(woken, 0, f"no wake-ups in 5 s\n{what_it_waits_on(child.pid) if woken else ''}")
        self.link.bring_back()
        child.expect_exact("is back")

    def test_the_log_records_both_with_their_times(self):
        log = scratch_path("come-back.log")
        child = self.start("--log", log)
        self.take_away_and_bring_back(child)
        child.send("q")
        child.expect(pexpect.EOF)
        with open(log) as f:
            notes = [line.split(" ", 2) for line in f if line.startswith("# ") and " is " in line]
        self.assertEqual([n[2].strip() for n in notes],
                         [f"{self.link.path} is gone; waiting for it to come back", f"{self.link.path} is back"])
        gone, back = (float(n[1]) for n in notes)
        self.assertLess(gone, back)


def churn(folder, seconds):
    """Another program making and removing files in the folder as fast as it can."""
    script = ("import os, sys, time\n"
              "end = time.monotonic() + float(sys.argv[2]); n = 0\n"
              "while time.monotonic() < end:\n"
              "    p = os.path.join(sys.argv[1], f'churn-{n % 8}'); open(p, 'w').close(); os.unlink(p); n += 1\n"
              "print(n)\n")
    return subprocess.Popen(["/usr/bin/python3", "-c", script, folder, str(seconds)], stdout=subprocess.PIPE, text=True)


class TheRightDevice(unittest.TestCase):
    """A line comes back to what its name newly names, never to another
    program's pseudo-terminal that took the number behind an old link, tries
    a busy device again by itself, and a busy folder costs a few looks a second."""

    def start(self, path):
        child = spawn("--line", path)
        self.addCleanup(child.close, force=True)
        child.expect_exact(MENU)
        child.send("1")
        child.expect_exact(RX_HEADING)
        return child

    def test_a_number_taken_by_another_program_behind_the_old_link_is_not_the_line(self):
        link = SocatLink("right-device-reused")
        self.addCleanup(link.stop)
        number = os.readlink(link.path)
        child = self.start(link.path)
        link.pair.proc.kill()  # SIGKILL: socat leaves its links behind
        link.pair.proc.wait(timeout=TIMEOUT)
        child.expect_exact(f"scopetest: {link.path} is gone; waiting for it to come back")
        taken = []
        while len(taken) < 64:
            taken.append(os.openpty())
            if os.ttyname(taken[-1][1]) == number:
                break
        self.addCleanup(lambda: [os.close(fd) for pair in taken for fd in pair])
        if os.ttyname(taken[-1][1]) != number:
            self.skipTest(f"another program took {number}")
        os.write(taken[-1][0], b"q")  # what the stranger's own user types
        child.expect_exact(f"scopetest: {number} is now another program's pseudo-terminal; "
                           f"waiting for {link.path} to be made again\r\n")
        self.assertTrue(quiet_for(child, 1.5), "not back, and nothing of the stranger's shown")
        for p in link.pair.paths:
            os.unlink(p)
        link.bring_back()
        child.expect_exact(f"scopetest: {link.path} is back")
        far = link.far_end()
        os.write(far, b"ours")
        child.expect_exact(b"ours")
        os.close(far)

    def test_a_device_held_by_another_program_for_a_moment_is_tried_again(self):
        link = SocatLink("right-device-busy")
        self.addCleanup(link.stop)
        child = self.start(link.path)
        link.take_away()
        child.expect_exact("is gone")
        # The device comes back while a prober holds it locked for a second.
        held = SocatLink("right-device-busy-new")
        self.addCleanup(held.stop)
        prober = os.open(held.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        fcntl.flock(prober, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.rename(held.path, link.path)
        child.expect_exact(f"scopetest: {link.path} is there but busy (another program holds it); trying again")
        time.sleep(1)
        released = time.monotonic()
        os.close(prober)
        child.expect_exact(f"scopetest: {link.path} is back", timeout=10)
        print(f"\n  back {time.monotonic() - released:.3f} s after the lock was released", file=sys.stderr)
        far = os.open(held.far_path, os.O_RDWR | os.O_NOCTTY)
        os.write(far, b"free")
        child.expect_exact(b"free")
        os.close(far)

    def test_a_busy_folder_costs_a_few_looks_a_second(self):
        link = SocatLink("right-device-churn")
        self.addCleanup(link.stop)
        child = self.start(link.path)
        link.take_away()
        child.expect_exact("is gone")
        folder = os.path.dirname(link.path)
        churner = churn(folder, 3)
        time.sleep(0.5)
        before = wake_ups(child.pid)
        time.sleep(2)
        woken = wake_ups(child.pid) - before
        pairs = int(churner.communicate(timeout=TIMEOUT)[0])
        print(f"\n  {woken / 2:.1f} wake-ups a second with {pairs / 3:.0f} files made and removed a second",
              file=sys.stderr)
        self.assertLessEqual(woken, 2 * 10, "a few looks a second however busy the folder (two a rest of 250 ms)")
        time.sleep(0.5)  # quiet again
        back_at = link.bring_back()
        child.expect_exact(f"scopetest: {link.path} is back")
        print(f"  back {time.monotonic() - back_at:.3f} s after the link was made in a quiet folder", file=sys.stderr)


def wait_for_listener(port, server):
    end = time.monotonic() + TIMEOUT
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > end or server.poll() is not None:
                raise AssertionError("the server did not start")
            time.sleep(0.02)


class SocatEchoServer:
    """socat listening on 127.0.0.1, sending back what it is sent."""

    def __init__(self):
        self.port = free_port()
        self.start()

    def start(self):
        self.proc = subprocess.Popen(["socat", f"TCP-LISTEN:{self.port},bind=127.0.0.1,reuseaddr", "PIPE"],
                                     stderr=subprocess.DEVNULL)
        end = time.monotonic() + TIMEOUT
        while subprocess.run(["ss", "-Hltn", f"sport = :{self.port}"], capture_output=True).stdout == b"":
            if time.monotonic() > end:
                raise AssertionError("socat did not listen")
            time.sleep(0.01)

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=TIMEOUT)


class Ser2net:
    """ser2net as an RFC 2217 server in front of a socat pair, stopped and
    started again on the same port; the device side's speed is read with stty."""

    def __init__(self):
        self.pair = pty_pair("come-back-s2n")
        self.dir = tempfile.mkdtemp(prefix="scopetest-s2n-")
        self.port = free_port()
        self.config = os.path.join(self.dir, "ser2net.yaml")
        with open(self.config, "w") as f:
            f.write("connection: &con0\n"
                    f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{self.port}\n"
                    f"  connector: serialdev,{self.pair.paths[0]},9600n81,local\n")
        self.start()

    def start(self):
        self.proc = subprocess.Popen(["ser2net", "-n", "-d", "-c", self.config], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wait_for_listener(self.port, self.proc)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=TIMEOUT)

    def speed(self):
        return subprocess.run(["stty", "-F", self.pair.paths[0], "speed"], capture_output=True,
                              text=True).stdout.strip()

    def close(self):
        if self.proc.poll() is None:
            self.stop()
        self.pair.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class ServersComeBack(unittest.TestCase):
    def test_a_tcp_server_killed_and_started_again(self):
        server = SocatEchoServer()
        self.addCleanup(server.kill)
        line = f"tcp:127.0.0.1:{server.port}"
        child = spawn("--line", line)
        self.addCleanup(child.close, force=True)
        child.expect_exact(MENU)
        server.kill()
        child.expect_exact(f"scopetest: {line} is gone; waiting for it to come back")
        server.start()
        child.expect_exact(f"scopetest: {line} is back", timeout=10)
        child.send("2")
        child.expect_exact("transmit: -")
        child.send("abc\r")
        child.expect_exact(RX_HEADING)
        child.expect_exact("abc", timeout=5)

    def test_ser2net_stopped_and_started_again_takes_the_settings_again(self):
        server = Ser2net()
        self.addCleanup(server.close)
        line = f"rfc2217://127.0.0.1:{server.port}"
        child = spawn("--line", line, "--baud", "19200")
        self.addCleanup(child.close, force=True)
        child.expect_exact(MENU)
        end = time.monotonic() + TIMEOUT
        while server.speed() != "19200" and time.monotonic() < end:
            time.sleep(0.05)
        self.assertEqual(server.speed(), "19200")
        server.stop()
        child.expect_exact(f"scopetest: {line} is gone; waiting for it to come back")
        subprocess.run(["stty", "-F", server.pair.paths[0], "9600"], check=True)
        server.start()
        child.expect_exact(f"scopetest: {line} is back", timeout=10)
        end = time.monotonic() + TIMEOUT
        while server.speed() != "19200" and time.monotonic() < end:
            time.sleep(0.05)
        self.assertEqual(server.speed(), "19200", "the speed was asked for again")


class PseudoTerminalFarEnd(unittest.TestCase):
    def test_a_far_end_that_closes_costs_nothing_and_can_come_again(self):
        link = scratch_path("far-end-again")
        child = spawn("--line", f"pty:{link}")
        self.addCleanup(child.close, force=True)
        child.expect_exact(MENU)
        far = os.open(link, os.O_RDWR | os.O_NOCTTY)
        os.close(far)
        time.sleep(0.2)
        before = wake_ups(child.pid)
        time.sleep(5)
        self.assertEqual(wake_ups(child.pid) - before, 0, "no wake-ups while nobody holds the far end")
        far = os.open(link, os.O_RDWR | os.O_NOCTTY)
        child.send("2")
        child.expect_exact("transmit: -")
        child.send("abc\r")
        child.expect_exact(RX_HEADING)
        self.assertEqual(read_at_least(far, 4), b"abc\x00")
        os.write(far, b"back")
        child.expect_exact(b"back")
        os.close(far)


if __name__ == "__main__":
    run_main(__name__)
