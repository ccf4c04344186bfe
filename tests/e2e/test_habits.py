"""The habits of the terminal programs a bench technician knows: the line as
a plain argument and short options, errors that name the option a file came
from, a hint when a device refuses this user, and a line waited for when it
is not there at the start."""
import json
import os
import select
import signal
import subprocess
import time
import unittest

import pexpect

from harness import MENU, SCOPETEST, TIMEOUT, Socat, free_port, pty_echo, run_main, scratch_path, spawn
from test_burn_in import wait_for_output

ROOT = os.geteuid() == 0


def first_line(stream, seconds=TIMEOUT):
    """The first line a pipe brings, within the time (read past its buffer,
    a byte at a time, so that the rest is left for communicate())."""
    got, end = b"", time.monotonic() + seconds
    while not got.endswith(b"\n") and select.select([stream], [], [], max(0.0, end - time.monotonic()))[0]:
        byte = os.read(stream.fileno(), 1)
        if not byte:
            break
        got += byte
    return got.decode()


def run(*args, preexec_fn=None):
    return subprocess.run([SCOPETEST, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=TIMEOUT, preexec_fn=preexec_fn)


class CommandLine(unittest.TestCase):
    def test_the_line_plainly_and_short_options(self):
        for args in (["sim:wire", "-b", "115200"], ["-b115200", "sim:wire"], ["--line", "sim:wire", "-b", "115200"]):
            with self.subTest(args=args):
                done = run(*args, "--run", "loopback", "-q", "--report", "json")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn('"speed":115200', done.stdout.replace(" ", ""))
        child = spawn("sim:wire")
        child.expect_exact(MENU)
        child.send("q")
        child.expect(pexpect.EOF)
        self.assertEqual(run("-V").stdout, run("--version").stdout)

    def test_a_file_error_names_its_option(self):
        for option, message in (("--log", "--log /nonexistent/x.log: No such file or directory"),
                                ("-l", "--log /nonexistent/x.log: No such file or directory"),
                                ("--report", "--report /nonexistent/x.log: No such file or directory")):
            with self.subTest(option=option):
                done = run("sim:wire", "--run", "loopback", "-q", option, "/nonexistent/x.log")
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr, f"scopetest: {message}\n")


@unittest.skipUnless(ROOT, "another user is needed, which root can become")
class RefusedDevice(unittest.TestCase):
    def test_the_hint_names_the_group_to_join_or_none(self):
        # A pseudo-terminal made to look like an adapter's node (root:dialout, 0660) and one open to its owner.
        for group, mode, hint in ((20, 0o660, "belongs to group dialout: join it with 'sudo usermod -aG dialout"),
                                  (0, 0o600, "is open to its owner only")):
            with self.subTest(mode=oct(mode)):
                master, slave = os.openpty()
                name = os.ttyname(slave)
                os.chown(name, 0, group)
                os.chmod(name, mode)

                def nobody():
                    os.setgroups([])
                    os.setgid(65534)
                    os.setuid(65534)

                done = run(name, "--run", "loopback", "-q", preexec_fn=nobody)
                os.close(slave)
                os.close(master)
                self.assertEqual(done.returncode, 4)
                first, second = done.stderr.splitlines()
                self.assertEqual(first, f"scopetest: open {name}: Permission denied")
                self.assertIn(hint, second)
                self.assertIn("scopetest --list", second)


class Wait(unittest.TestCase):
    def test_a_line_not_there_at_the_start_is_waited_for(self):
        link = scratch_path("wait-link")
        port = free_port()
        for line, make in ((link, lambda: pty_echo("wait-link")),
                           (f"tcp:127.0.0.1:{port}", lambda: Socat([f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr",
                                                                    "PIPE"], []))):
            with self.subTest(line=line):
                program = subprocess.Popen([SCOPETEST, "--wait", line, "--run", "loopback", "-b", "115200", "-q"],
                                           stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                said = first_line(program.stderr)
                self.assertIsNone(program.poll(), "it waits")
                listener = make()
                try:
                    _, err = program.communicate(timeout=TIMEOUT)
                finally:
                    listener.stop()
                self.assertEqual(program.returncode, 0, said + err)
                lines = (said + err).splitlines()
                self.assertRegex(lines[0], rf"^scopetest: {line} is not there \(.*\); waiting for it$")
                self.assertEqual(lines[-1], f"scopetest: {line} is there")

    def test_a_rack_line_still_waited_for_at_a_signal_was_never_there(self):
        missing = scratch_path("never-came")
        report = scratch_path("never-came.json")
        program = subprocess.Popen([SCOPETEST, "--wait", "--run", "loopback", "--for", "30s", "-b", "115200", "-q",
                                    "--line", "sim:wire", "--line", missing, "--report", report],
                                   stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_for_output(program.stderr, f"scopetest: {missing} is not there".encode())
            program.send_signal(signal.SIGINT)
            program.communicate(timeout=TIMEOUT)
        finally:
            program.kill()
            program.wait()
        self.assertEqual(program.returncode, 128 + signal.SIGINT)
        with open(report) as f:
            lines = json.load(f)["lines"]
        self.assertEqual([line["verdict"] for line in lines], ["PASS", "ERROR"])
        self.assertEqual(lines[1]["error"], "never there: signal 2 ended the run while it was waited for")

    def test_without_it_a_missing_line_is_not_tested(self):
        done = run(scratch_path("never-there"), "--run", "loopback", "-q")
        self.assertEqual(done.returncode, 4)


if __name__ == "__main__":
    run_main(__name__)
