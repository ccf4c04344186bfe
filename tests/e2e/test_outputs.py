"""The files reports and the traffic log are written to: the log written
through the name given (its links kept, its readers reading on) and only
once the line is open; a FIFO with no reader waited for without holding
up a signal's ending."""
import os
import select
import signal
import subprocess
import time
import unittest

from harness import SCOPETEST, TIMEOUT, run_main, scratch_path


def run(*args):
    return subprocess.run([SCOPETEST, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


def start(*args):
    return subprocess.Popen([SCOPETEST, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def read_until(stream, text, deadline=TIMEOUT):
    """Reads the stream until `text` has shown; returns what was read."""
    seen = b""
    end = time.monotonic() + deadline
    while text not in seen and time.monotonic() < end:
        ready, _, _ = select.select([stream], [], [], 0.1)
        if ready:
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            seen += chunk
    if text not in seen:
        raise AssertionError(f"{text!r} did not show in {seen[-300:]!r}")
    return seen


def fresh_fifo(name):
    path = scratch_path(name)
    if os.path.lexists(path):
        os.unlink(path)
    os.mkfifo(path)
    return path


class Log(unittest.TestCase):
    def test_written_through_its_name_once_the_line_is_open(self):
        folder = scratch_path("log-through")
        os.makedirs(folder)
        target, hard, link = (os.path.join(folder, n) for n in ("traffic.log", "hard.log", "link.log"))
        yesterday = "yesterday's log\n" + "0.000000 > 00\n" * 100000  # longer than today's: tail sees it emptied
        with open(target, "w") as f:
            f.write(yesterday)
        os.link(target, hard)
        os.symlink("traffic.log", link)
        inode = os.stat(target).st_ino
        tail = subprocess.Popen(["tail", "-n", "+1", "-f", target], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            read_until(tail.stdout, yesterday[-100:].encode())
            bad = run("--run", "loopback", "--line", os.path.join(folder, "no-such-tty"), "--log", link)
            self.assertEqual(bad.returncode, 2)
            with open(hard) as f:
                self.assertEqual(f.read(), yesterday, "a line that cannot be opened leaves the log")
            done = run("--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--log", link)
            self.assertEqual(done.returncode, 0, done.stderr)
            read_until(tail.stdout, b"# scopetest traffic log: ")  # tail -f follows the file, now the new log
        finally:
            tail.kill()
            tail.wait()
        self.assertTrue(os.path.islink(link), "the link stays a link")
        self.assertEqual((os.stat(target).st_ino, os.stat(target).st_nlink), (inode, 2), "the same file")
        with open(hard) as f:
            lines = f.read().splitlines()
        self.assertTrue(lines[0].startswith("# scopetest traffic log: "), lines[:2])
        self.assertEqual(sum(len(l.split()) - 2 for l in lines[1:] if " > " in l), 3 * 514, "every byte sent")
        self.assertEqual(sorted(os.listdir(folder)), ["hard.log", "link.log", "traffic.log"])


class Fifo(unittest.TestCase):
    def test_a_signal_ends_the_wait_for_a_reader(self):
        for option, word in (("--log", "log"),):
            with self.subTest(option=option):
                fifo = fresh_fifo(f"{word}-fifo")
                p = start("--run", "loopback", "--line", "sim:wire", option, fifo)
                try:
                    read_until(p.stderr, f"scopetest: {word} {fifo}: waiting for a program to read it".encode())
                    p.send_signal(signal.SIGTERM)
                    _, err = p.communicate(timeout=TIMEOUT)
                finally:
                    p.kill()
                    p.wait()
                self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
                self.assertNotIn(b"Interrupted system call", err)

    def test_a_reader_that_comes_later_is_written_to(self):
        for option, word, first in (("--log", "log", b"# scopetest traffic log"),):
            with self.subTest(option=option):
                fifo = fresh_fifo(f"later-{word}-fifo")
                p = start("--run", "loopback", "--baud", "115200", "--line", "sim:wire", option, fifo)
                try:
                    read_until(p.stderr, b"waiting for a program to read it")
                    with open(fifo, "rb") as reader:
                        text = reader.read()
                    p.communicate(timeout=TIMEOUT)
                finally:
                    p.kill()
                    p.wait()
                self.assertEqual(p.returncode, 0)
                self.assertTrue(text.startswith(first), text[:80])


if __name__ == "__main__":
    run_main(__name__)
