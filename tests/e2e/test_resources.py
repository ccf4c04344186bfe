"""What the program does when its surroundings are short of something:
standard descriptors closed, a disk that is full, a file of the log's name
already there, keys without end, no room for another process."""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from harness import SCOPETEST, THREAD_SANITIZER, TIMEOUT, run_main, scratch_path, user_of_its_own

FRAMES = 3 * 514


def run(*args, stdin=subprocess.DEVNULL, closed="", wrapper=()):
    """scopetest ARGS with the standard descriptors in `closed` ("0", "12"...)
    closed before it starts."""
    redirections = " ".join(f"{fd}<&-" if fd == "0" else f"{fd}>&-" for fd in closed)
    command = [*wrapper, "/bin/bash", "-c", f'exec "$0" "$@" {redirections}', SCOPETEST, *args]
    return subprocess.run(command, stdin=stdin, capture_output=True, timeout=120)


class LinkEcho:
    """The far end of a pty:LINK line: waits for the link, then sends every
    byte straight back and keeps what it was sent, until the line closes."""

    def __init__(self, link):
        self.link, self.seen = link, bytearray()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        end = time.monotonic() + TIMEOUT
        while not os.path.exists(self.link):
            if time.monotonic() > end:
                return
            time.sleep(0.005)
        fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY)
        try:
            while True:
                data = os.read(fd, 4096)
                if not data:
                    return
                self.seen += data
                os.write(fd, data)
        except OSError:
            return  # the program closed its side
        finally:
            os.close(fd)

    def join(self):
        self.thread.join(timeout=TIMEOUT)


class ClosedDescriptors(unittest.TestCase):
    def test_nothing_of_the_program_goes_on_the_line(self):
        # The line's descriptor must never be one the program writes its
        # screen or messages to, or reads keys from.
        for closed in ("0", "1", "2", "01", "02", "12", "012"):
            with self.subTest(closed=closed):
                link = scratch_path(f"closed-{closed}")
                far = LinkEcho(link)
                done = run("--run", "loopback", "--baud", "115200", "--line", f"pty:{link}", closed=closed)
                far.join()
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(len(far.seen), FRAMES, bytes(far.seen[:80]))
                self.assertNotIn(b"scopetest", bytes(far.seen))

    def test_the_menu_with_no_standard_input_ends(self):
        done = run("--line", "sim:echo", closed="0")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"Loopback test", done.stdout)


class FullDisk(unittest.TestCase):
    def test_a_report_or_log_that_cannot_be_written_is_exit_4(self):
        for option, word in (("--report", "report"), ("--log", "log")):
            with self.subTest(option=option):
                done = run("--run", "loopback", "--baud", "115200", "--line", "sim:wire", option, "/dev/full")
                self.assertEqual(done.returncode, 4, "a result that could not be written: the line passed")
                self.assertIn(f"scopetest: {word} /dev/full: No space left on device".encode(), done.stderr)
                self.assertIn(b"PASS", done.stdout + done.stderr, "the test's own verdict is still shown")

    def test_a_report_whose_reader_has_gone_is_exit_4(self):
        done = subprocess.run(["/bin/bash", "-c", 'set -o pipefail; "$@" | (exec 0<&-; sleep 1)', "run", SCOPETEST,
                               "--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--report", "json",
                               "--quiet"], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 4)
        self.assertIn(b"scopetest: report standard output: Broken pipe", done.stderr)

    def test_a_line_that_cannot_be_opened_leaves_the_old_log(self):
        folder = tempfile.mkdtemp(prefix="scopetest-log-")
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "traffic.log")
        with open(path, "w") as f:
            f.write("yesterday's log\n")
        for line, status in (("tcp:127.0.0.1:1", 4), (os.path.join(folder, "no-such-tty"), 4), ("sim:nothing", 2)):
            with self.subTest(line=line):
                done = run("--line", line, "--log", path)
                self.assertEqual(done.returncode, status, "a line not had is 4, a typo in it 2")
                with open(path) as f:
                    self.assertEqual(f.read(), "yesterday's log\n")
                self.assertEqual(os.listdir(folder), ["traffic.log"])


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


class EndlessKeys(unittest.TestCase):
    def test_memory_stays_bounded(self):
        for source in ("/dev/zero", "yes"):
            with self.subTest(source=source):
                feeder = None
                if source == "yes":
                    feeder = subprocess.Popen(["yes", "x"], stdout=subprocess.PIPE)
                    stdin = feeder.stdout
                else:
                    stdin = open(source, "rb")
                # A sanitizer build keeps freed memory aside (256 MiB by default): keep 1 MiB.
                asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=1"]))
                program = subprocess.Popen([SCOPETEST, "--line", "sim:echo"], stdin=stdin,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           env={**os.environ, "ASAN_OPTIONS": asan})
                stdin.close()
                time.sleep(1)
                settled_kib = rss_kib(program.pid)
                time.sleep(2)
                grown_kib = rss_kib(program.pid) - settled_kib
                program.send_signal(signal.SIGTERM)
                program.communicate(timeout=TIMEOUT)
                if feeder:
                    feeder.kill()
                    feeder.wait()
                self.assertEqual(program.returncode, 128 + signal.SIGTERM)
                # Growth, not size: a sanitizer build starts several MiB larger. An
                # unbounded queue grew by more than 50 MiB a second.
                self.assertLess(grown_kib, 4096, "a key queue of a few KiB, whatever the input")


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to run as nobody under a limit")
class ProcessLimit(unittest.TestCase):
    """Runs as a user of its own, whose processes the limit counts, with a
    copy of the program that any user may run wherever the build folder is."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="scopetest-nproc-")
        os.chmod(self.folder, 0o755)
        self.addCleanup(shutil.rmtree, self.folder)
        self.program = os.path.join(self.folder, "scopetest")
        shutil.copy(SCOPETEST, self.program)

    def run_limited(self, limit, *args):
        user = user_of_its_own()
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "prlimit",
                   f"--nproc={limit}:{limit}", self.program, *args]
        # The leak check at exit needs a thread of its own, which the limit refuses.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120, cwd=self.folder,
                              env={**os.environ, "ASAN_OPTIONS": asan})

    def test_a_run_that_cannot_start_its_thread(self):
        done = self.run_limited(1, "--run", "loopback", "--line", "sim:wire")
        self.assertEqual(done.returncode, 4, done.stderr)
        self.assertEqual(done.stderr.decode().splitlines(),
                         ["scopetest: cannot start a thread: Resource temporarily unavailable"])

    def test_a_rack_lists_every_line(self):
        # The process and one thread of its pool (and ThreadSanitizer's own):
        # the threads the limit refuses leave their lines to the one that
        # started; with no thread at all, every line is an error of its own.
        lines = 12
        for limit, status, verdict in ((2 + THREAD_SANITIZER, 0, "PASS"), (1, 4, "ERROR")):
            with self.subTest(limit=limit):
                done = self.run_limited(limit, "--run", "loopback", "--baud", "115200",
                                        *[a for _ in range(lines) for a in ("--line", "sim:wire")])
                self.assertEqual(done.returncode, status, done.stderr)
                rows = [l.split() for l in done.stdout.decode().splitlines()[1:]]
                self.assertEqual(len(rows), lines, done.stdout)
                self.assertEqual({row[1] for row in rows}, {verdict}, done.stdout)


if __name__ == "__main__":
    run_main(__name__)
