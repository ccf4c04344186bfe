"""Where a run's output goes. A headless screen in a log is plain lines.
The files reports and the traffic log are written to: a report written
whole under a name of its own and renamed into place, so that the one
before stands until then; reports told apart by the files they name,
standard output's included; the log written through the name given (its
links kept, its readers reading on) and only once the line is open; a
FIFO with no reader waited for without holding up a signal's ending."""
import fcntl
import itertools
import json
import os
import resource
import shutil
import signal
import struct
import subprocess
import termios
import time
import unittest

import jsonschema
import pexpect

from harness import CLEAR, SCOPETEST, TIMEOUT, poll_until, run_main, scratch_path, spawn
from test_burn_in import wait_for_output
from test_line_trouble import report_at
from test_report import SCHEMA


def run(*args, closed=""):
    """scopetest ARGS, with the standard descriptors in `closed` ("1", "12") closed before it starts."""
    redirections = " ".join(f"{fd}>&-" for fd in closed)
    return subprocess.run(["/bin/bash", "-c", f'exec "$0" "$@" {redirections}', SCOPETEST, *args],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


def start(*args):
    return subprocess.Popen([SCOPETEST, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def waiting_bytes(fd):
    """How many bytes wait unread in a pipe."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def fresh_fifo(name):
    path = scratch_path(name)
    if os.path.lexists(path):
        os.unlink(path)
    os.mkfifo(path)
    return path


INDENT = " " * 22
RULE = INDENT + "-" * 35


def loopback_screen(verdict):
    """A loopback's screen as plain lines: a pattern a line, the times any."""
    return [rf"{INDENT}Test Started: [ \d]\d:\d\d:\d\d", RULE,
            rf"{INDENT}Testing {{12}}\.\.\.\. 100% - {verdict}",
            *(rf"{INDENT}\* Test {n} - {verdict}" for n in (1, 2, 3)), RULE,
            rf"{INDENT}Test Finished: [ \d]\d:\d\d:\d\d"]


class ScreenInALog(unittest.TestCase):
    """A headless run whose screen goes to a file or a pipe writes it as the
    lines a terminal would show, nothing a log cannot show, and not the
    prompt for a key nobody presses."""

    def assert_lines(self, output, patterns):
        text = output.decode()
        self.assertNotRegex(text, r"[\x00-\x09\x0b-\x1f]", "no escape codes, backspaces or carriage returns")
        lines = text.split("\n")
        self.assertEqual(lines[-1], "", "ends with a line's end")
        self.assertEqual(len(lines) - 1, len(patterns), text)
        for line, pattern in zip(lines, patterns):
            self.assertRegex(line, f"^{pattern}$")

    def test_one_loopback_on_standard_output_or_beside_a_report_on_standard_error(self):
        for line, verdict, status in (("sim:wire", "PASS", 0), ("sim:silent", "FAIL", 1)):
            with self.subTest(line=line):
                done = run("--run", "loopback", "--baud", "115200", "--line", line)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assert_lines(done.stdout, loopback_screen(verdict))
        beside = run("--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--report", "json")
        self.assertEqual(beside.returncode, 0, beside.stderr)
        self.assert_lines(beside.stderr, loopback_screen("PASS"))
        json.loads(beside.stdout)

    def test_the_screens_of_a_burn_in_stand_apart(self):
        done = run("--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--repeat", "2")
        self.assertEqual(done.returncode, 0, done.stderr)
        summary = [r"line +verdict .*", r"sim:wire +PASS .*"]  # the summary row, after the screens
        self.assert_lines(done.stdout, loopback_screen("PASS") + [""] + loopback_screen("PASS") + summary)

    def test_a_run_ended_during_a_test_leaves_out_the_line_it_cut_short(self):
        # A pseudo-terminal nobody reads: its path is told on standard error only.
        done = run("--run", "loopback", "--baud", "115200", "--line", "pty")
        self.assertEqual(done.returncode, 4, done.stderr)
        self.assertRegex(done.stderr.decode(), r"^scopetest: pseudo-terminal /dev/pts/\d+\n")
        self.assert_lines(done.stdout, loopback_screen("ERROR")[:2])

    def test_quiet_writes_nothing(self):
        done = run("--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--quiet")
        self.assertEqual((done.returncode, done.stdout), (0, b""))

    def test_on_a_terminal_the_screen_stays_the_terminal_s(self):
        child = spawn("--run", "loopback", "--baud", "115200", "--line", "sim:wire")
        child.expect_exact(CLEAR)
        child.expect(rb"\x08\x08\x08100% - PASS")
        child.expect_exact(b"Hit any [Key] to return to main menu")
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)


class ReportInPlace(unittest.TestCase):
    """A loopback run at 9600 bps (1.6 s), and something done to its report
    once its test has started."""

    def during_the_run(self, path, act):
        p = start("--run", "loopback", "--line", "sim:wire", "--report", path)
        try:
            wait_for_output(p.stdout, b"Test Started: ")
            act(p)
            _, err = p.communicate(timeout=TIMEOUT)
        finally:
            p.kill()
            p.wait()
        return p.returncode, err

    def test_the_report_before_stands_until_the_new_one_is_whole(self):
        path = scratch_path("killed.json")
        with open(path, "w") as f:
            f.write("last night's report\n")
        rc, _ = self.during_the_run(path, lambda p: p.kill())
        self.assertEqual(rc, -signal.SIGKILL)
        with open(path) as f:
            self.assertEqual(f.read(), "last night's report\n")
        self.assertEqual(os.listdir(os.path.dirname(path)).count("killed.json"), 1)
        rc, err = self.during_the_run(path, lambda p: None)
        self.assertEqual(rc, 0, err)
        self.assertEqual(report_at(path)["verdict"], "PASS")
        self.assertFalse([n for n in os.listdir(os.path.dirname(path)) if n.startswith("killed.json.")],
                         "no name of its own is left")

    def test_a_report_deleted_during_the_run_is_written_at_its_end(self):
        path = scratch_path("deleted.json")
        rc, err = self.during_the_run(path, lambda p: os.unlink(path) if os.path.exists(path) else None)
        self.assertEqual(rc, 0, err)
        self.assertEqual(report_at(path)["verdict"], "PASS")

    def test_a_report_that_cannot_be_put_in_place_is_exit_4(self):
        folder = scratch_path("gone")
        os.makedirs(folder)
        path = os.path.join(folder, "r.json")
        rc, err = self.during_the_run(path, lambda p: shutil.rmtree(folder))
        self.assertEqual(rc, 4, "the line passed; its report could not be written")
        self.assertIn(f"scopetest: report {path}: No such file or directory".encode(), err)

    def test_a_symbolic_link_stays_a_link_to_the_report(self):
        folder, elsewhere = scratch_path("links"), scratch_path("elsewhere")
        os.makedirs(folder)
        os.makedirs(elsewhere)
        target = os.path.join(elsewhere, "rig.json")
        with open(target, "w") as f:
            f.write("old\n")
        os.chmod(target, 0o640)
        os.symlink(target, os.path.join(folder, "rig.json"))
        os.symlink(os.path.join(elsewhere, "new.xml"), os.path.join(folder, "new.xml"))  # to be made
        done = run("--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--quiet",
                   "--report", os.path.join(folder, "rig.json"), "--report", "junit:" + os.path.join(folder, "new.xml"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.islink(os.path.join(folder, "rig.json")))
        self.assertTrue(os.path.islink(os.path.join(folder, "new.xml")))
        self.assertEqual(report_at(target)["verdict"], "PASS")
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640, "the report keeps its permissions")
        with open(os.path.join(elsewhere, "new.xml")) as f:
            self.assertTrue(f.read().startswith("<?xml"))
        self.assertEqual(sorted(os.listdir(elsewhere)), ["new.xml", "rig.json"])

    def run_as_another_user(self, path, chown=True):
        """A run reporting to `path` by a user who owns no folder here: root
        may write anywhere, so root's run is nobody's (and `path` too, with
        `chown`)."""
        as_user = None
        if os.getuid() == 0:
            if chown:
                os.chown(path, 65534, 65534)

            def as_user():
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
        try:
            return subprocess.run([SCOPETEST, "--run", "loopback", "--baud", "115200", "--line", "sim:wire",
                                   "--quiet", "--report", path], stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=120, preexec_fn=as_user)
        except PermissionError:
            self.skipTest("the build's folder is closed to the user nobody")

    def test_a_file_in_a_folder_that_takes_no_new_file_is_rewritten_in_place(self):
        folder = scratch_path("closed-folder")
        os.makedirs(folder)
        path = os.path.join(folder, "r.json")
        with open(path, "w") as f:
            f.write("last night's report, which is longer than a line of today's\n" * 100)
        inode = os.stat(path).st_ino
        if os.getuid() != 0:
            os.chmod(folder, 0o555)
            self.addCleanup(os.chmod, folder, 0o755)
        done = self.run_as_another_user(path)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(report_at(path)["verdict"], "PASS", "the old text is gone, none of it left at the end")
        self.assertEqual(os.stat(path).st_ino, inode)
        self.assertEqual(os.listdir(folder), ["r.json"])

    def test_a_kill_at_any_step_of_writing_in_place_leaves_a_whole_report(self):
        """strace kills the run as it enters each call that writes the report
        in place (the write: the first, and a second where there is one; the
        cut to length; the sync): the file holds the report before, or the
        new one, whole. A failed wire's report is 9 KB, more than one pipe's
        write."""
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        folder = scratch_path("closed-for-strace")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "r.json")
        olds = {"longer": json.dumps({"last night": "x" * 20000}) + "\n", "shorter": "{}\n"}
        for (old_name, old), (calls, when) in itertools.product(
                olds.items(), [("write,pwrite64", 1), ("write,pwrite64", 2), ("ftruncate", 1), ("fsync", 1)]):
            with self.subTest(old=old_name, calls=calls, when=when):
                with open(path, "w") as f:
                    f.write(old)
                as_user = []
                if os.getuid() == 0:
                    os.chown(path, 65534, 65534)
                    as_user = ["-u", "nobody"]
                else:
                    os.chmod(folder, 0o555)
                try:
                    done = subprocess.run(["strace", "-f", "-qq", *as_user, "-P", path, "-e", f"trace={calls}",
                                           "-e", f"inject={calls}:signal=KILL:when={when}", SCOPETEST, "--run",
                                           "loopback", "--baud", "115200", "--line", "sim:wire?flip=0.01&seed=7",
                                           "--quiet", "--report", path],
                                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                finally:
                    os.chmod(folder, 0o755)
                if b"PTRACE" in done.stderr or b"Operation not permitted" in done.stderr:
                    self.skipTest("strace may not trace here: " + done.stderr.decode())
                with open(path) as f:
                    text = f.read()
                document = json.loads(text)  # whole, whichever it is
                if document != json.loads(old):
                    self.assertEqual(document["verdict"], "FAIL")
                if done.returncode != -signal.SIGKILL:
                    self.assertEqual((done.returncode, text), (1, text.rstrip(" ")), "cut to its own length")
                self.assertEqual(os.listdir(folder), ["r.json"])

    def test_a_disk_that_fills_during_a_write_in_place_leaves_the_report_before(self):
        """A file size limit stands for the full disk: the 9 KB report stops
        at the old one's 100 bytes (EFBIG, and SIGXFSZ, an ending signal)."""
        folder = scratch_path("closed-and-full")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "r.json")
        old = json.dumps({"last night": "x" * 80}) + "\n"
        with open(path, "w") as f:
            f.write(old)
        os.chown(path, 65534, 65534) if os.getuid() == 0 else os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(old), len(old)))
            if os.getuid() == 0:
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
        done = subprocess.run([SCOPETEST, "--run", "loopback", "--baud", "115200", "--line",
                               "sim:wire?flip=0.01&seed=7", "--quiet", "--report", path], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120, preexec_fn=limited)
        self.assertIn(done.returncode, (4 | 1, 128 + signal.SIGXFSZ), done.stderr)
        with open(path) as f:
            self.assertEqual(f.read(), old)

    def test_a_name_of_its_own_left_by_a_killed_run_is_removed_once_it_is_gone(self):
        folder = scratch_path("left-behind")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        gone = subprocess.Popen(["true"])
        gone.wait()
        living = subprocess.Popen(["sleep", "60"])
        self.addCleanup(living.wait)
        self.addCleanup(living.kill)
        names = {f"r.json.scopetest-{gone.pid}-0": False,  # removed
                 f"r.json.scopetest-{living.pid}-1": True,  # its run may still write it
                 "r.json.scopetest-notes": True, f"other.json.scopetest-{gone.pid}-0": True}
        for name in ["r.json", *names]:
            with open(os.path.join(folder, name), "w") as f:
                f.write("{}\n")
        done = run("--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--quiet", "--report",
                   os.path.join(folder, "r.json"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(folder)), sorted(["r.json", *[n for n, kept in names.items() if kept]]))

    @unittest.skipUnless(os.getuid() == 0, "needs root for a file of a third user's")
    def test_another_user_s_file_in_a_sticky_folder_is_written_in_place(self):
        """A sticky folder (as /tmp) refuses to rename over a file of another
        user's, though this user may write it: known at the start, and
        written in place."""
        folder = scratch_path("sticky-folder")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        os.chmod(folder, 0o1777)
        path = os.path.join(folder, "r.json")
        with open(path, "w") as f:
            f.write("last night's report\n")
        os.chown(path, 65533, 65533)
        os.chmod(path, 0o666)
        inode = os.stat(path).st_ino
        done = self.run_as_another_user(path, chown=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(report_at(path)["verdict"], "PASS")
        self.assertEqual((os.stat(path).st_ino, os.stat(path).st_uid), (inode, 65533))
        self.assertEqual(os.listdir(folder), ["r.json"])

    def test_a_file_the_user_may_not_write_is_refused_and_left_alone(self):
        folder = scratch_path("open-folder")
        os.makedirs(folder)
        os.chmod(folder, 0o777)  # the folder takes a new file from anybody: the file's own mode decides
        path = os.path.join(folder, "r.json")
        with open(path, "w") as f:
            f.write("kept\n")
        os.chmod(path, 0o444)
        done = self.run_as_another_user(path)
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertIn(f"scopetest: --report {path}: Permission denied".encode(), done.stderr)
        with open(path) as f:
            self.assertEqual(f.read(), "kept\n")


class ReportFiles(unittest.TestCase):
    def test_standard_output_by_any_name_is_one_file(self):
        args = ["--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--quiet"]
        refused = [  # reports, descriptors closed, the message
            (["json", "/dev/stdout"], "", b"two reports on standard output (--report json and --report /dev/stdout)"),
            (["/dev/fd/1", "junit"], "", b"two reports on standard output"),
            (["json"], "1", b"scopetest: --report json: standard output is closed"),
            (["junit:/dev/stdout"], "1", b"scopetest: --report junit:/dev/stdout: standard output is closed"),
        ]
        for reports, closed, message in refused:
            with self.subTest(reports=reports, closed=closed):
                done = run(*args, *[a for r in reports for a in ("--report", r)], closed=closed)
                self.assertEqual((done.returncode, done.stdout), (2, b""))
                self.assertIn(message, done.stderr)
        alone = run("--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--report", "/dev/stdout")
        self.assertEqual(alone.returncode, 0, alone.stderr)
        self.assertIn(b"Test Started: ", alone.stderr, "the screen goes to standard error, as beside --report json")
        (line,) = alone.stdout.decode().splitlines()
        jsonschema.validate(json.loads(line), SCHEMA)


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
            wait_for_output(tail.stdout, yesterday[-100:].encode())
            bad = run("--run", "loopback", "--line", os.path.join(folder, "no-such-tty"), "--log", link)
            self.assertEqual(bad.returncode, 4)
            with open(hard) as f:
                self.assertEqual(f.read(), yesterday, "a line that cannot be opened leaves the log")
            done = run("--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--log", link)
            self.assertEqual(done.returncode, 0, done.stderr)
            wait_for_output(tail.stdout, b"# scopetest traffic log: ")  # tail -f follows the file, now the new log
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
        for option, word in (("--log", "log"), ("--report", "report")):
            with self.subTest(option=option):
                fifo = fresh_fifo(f"{word}-fifo")
                p = start("--run", "loopback", "--line", "sim:wire", option, fifo)
                try:
                    wait_for_output(p.stderr, f"scopetest: {word} {fifo}: waiting for a program to read it".encode())
                    p.send_signal(signal.SIGTERM)
                    _, err = p.communicate(timeout=TIMEOUT)
                finally:
                    p.kill()
                    p.wait()
                self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
                self.assertNotIn(b"Interrupted system call", err)

    def test_a_report_or_log_whose_reader_has_stopped_ends_at_a_signal(self):
        # The reader opens the FIFO and never reads; its pipe holds two
        # pages, one already full, so the write goes into the other and then
        # waits. The signal ends it, and says what was not written.
        cases = (("one line", ["--line", "sim:wire?flip=0.01"], lambda f: ["--report", f], "report"),
                 ("three lines", ["--line", "sim:wire?flip=0.01", "--line", "sim:wire", "--line", "sim:wire"],
                  lambda f: ["--report", f], "report"),
                 ("a burn-in ended by its failure first",
                  ["--line", "sim:wire?flip=0.01", "--repeat", "5", "--stop-on-fail"],
                  lambda f: ["--report", "html:" + f], "report"),
                 ("a traffic log", ["--line", "sim:wire"], lambda f: ["--log", f], "log"))
        for name, lines, output, word in cases:
            with self.subTest(name):
                fifo = fresh_fifo("stalled-report-fifo")
                reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 8192)
                filler = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                os.write(filler, b"-" * 4096)
                p = start("--run", "loopback", "--baud", "115200", "--quiet", *lines, *output(fifo))
                try:
                    self.assertTrue(poll_until(lambda: waiting_bytes(reader) > 4096), "the write has begun")
                    time.sleep(0.2)
                    self.assertIsNone(p.poll(), "the run waits")
                    p.send_signal(signal.SIGINT)
                    _, err = p.communicate(timeout=TIMEOUT)
                finally:
                    p.kill()
                    p.wait()
                    os.close(reader)
                    os.close(filler)
                self.assertEqual(p.returncode, 128 + signal.SIGINT, err)
                self.assertIn(f"scopetest: {word} {fifo}: not written whole: cut short by signal 2".encode(), err)

    def test_a_reader_that_comes_later_is_written_to(self):
        for option, word, first in (("--log", "log", b"# scopetest traffic log"), ("--report", "report", b"{")):
            with self.subTest(option=option):
                fifo = fresh_fifo(f"later-{word}-fifo")
                p = start("--run", "loopback", "--baud", "115200", "--line", "sim:wire", option, fifo)
                try:
                    wait_for_output(p.stderr, b"waiting for a program to read it")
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
