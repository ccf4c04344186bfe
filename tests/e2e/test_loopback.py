"""The loopback test end to end: the headless run that scripts use, on the
built-in lines and through a socat pseudo-terminal echo, and the screen in
the menu; and the noise screen's longest pause."""
import os
import re
import signal
import subprocess
import time
import unittest

import pexpect

from harness import MENU, SCOPETEST, ShellRun, pty_echo, quiet_for, run_main, spawn

INDENT = " " * 22


def run_headless(*args, stdin=subprocess.DEVNULL):
    return subprocess.run([SCOPETEST, *args, "--run", "loopback"], stdin=stdin, capture_output=True,
                          timeout=120)


def verdicts(stdout):
    """The verdicts in a headless run's plain lines."""
    text = stdout.decode()
    overall = re.search(rf"^{INDENT}Testing {{12}}\.\.\.\. 100% - (PASS|FAIL)$", text, re.M)
    tests = re.findall(rf"\n{INDENT}\* Test ([123]) - (PASS|FAIL)", text)
    return (overall.group(1) if overall else None), tests


class HeadlessRun(unittest.TestCase):
    def test_verdicts_and_exit_status_on_the_built_in_lines(self):
        cases = [  # arguments, exit status, overall verdict, per test
            (["--line", "sim:wire"], 0, "PASS", "PASS"),
            (["--line", "sim:wire", "--baud", "115200"], 0, "PASS", "PASS"),
            (["--line", "sim:wire", "--baud", "1200"], 0, "PASS", "PASS"),
            (["--line", "sim:silent"], 1, "FAIL", "FAIL"),
        ]
        for args, status, overall, each in cases:
            with self.subTest(args=args):
                done = run_headless(*args)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(verdicts(done.stdout), (overall, [("1", each), ("2", each), ("3", each)]))
                self.assertIn(b"Test Started: ", done.stdout)
                self.assertIn(b"Test Finished: ", done.stdout)

    def test_standard_input_closed_or_a_pipe(self):
        closed = subprocess.run([SCOPETEST, "--line", "sim:wire", "--run", "loopback"], capture_output=True,
                                timeout=60, preexec_fn=lambda: os.close(0))
        self.assertEqual(closed.returncode, 0, closed.stderr)
        piped = run_headless("--line", "sim:wire", stdin=subprocess.PIPE)
        self.assertEqual(piped.returncode, 0)

    def test_silent_line_fails_each_test_after_about_a_quarter_second(self):
        start = time.monotonic()
        done = run_headless("--line", "sim:silent", "--baud", "115200")
        self.assertEqual(done.returncode, 1)
        self.assertGreaterEqual(time.monotonic() - start, 3 * 0.25, "250 empty polls of 1 ms per test")

    def test_passes_through_a_socat_pseudo_terminal_echo(self):
        echo = pty_echo("echo")
        try:
            for baud in ("9600", "115200"):
                with self.subTest(baud=baud):
                    done = run_headless("--line", echo.paths[0], "--baud", baud)
                    self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))
        finally:
            echo.stop()

    def test_bad_input_is_exit_2(self):
        for args in (["--line", "sim:wire", "--baud", "1000"], ["--line", "nowhere"]):
            with self.subTest(args=args):
                self.assertEqual(run_headless(*args).returncode, 2)


class InTheMenu(unittest.TestCase):
    def test_loopback_screen_reports_and_returns_on_a_key(self):
        child = spawn("--line", "sim:wire")
        child.expect_exact(MENU)
        child.send("6")
        child.expect(rb"Testing {12}\.\.\.\. 00%\x08\x08\x0817%\x08\x08\x0833%\x08\x08\x0850%"
                     rb"\x08\x08\x0867%\x08\x08\x0875%\x08\x08\x08100% - PASS")
        child.expect_exact(b"\r\n\r\n\r\n\r\nHit any [Key] to return to main menu")
        child.send(" ")
        child.expect_exact(MENU)
        child.send("q")
        child.expect(pexpect.EOF)


class NoiseScreen(unittest.TestCase):
    def test_pause_of_minus_one_is_65535_ms_and_a_signal_still_ends_the_run(self):
        run = ShellRun("--line", "sim:wire")
        run.child.expect_exact(MENU)
        run.child.send("5")
        run.child.expect_exact("Cancel - Return to Main Menu             -- hit 4")
        run.child.send("3")
        run.child.expect_exact("Delay (ms)  ? ")
        run.child.send("-1\r")
        run.child.expect_exact("Sending Random noise - delay = -1ms (anykey to stop)")
        run.child.send("x")
        self.assertTrue(quiet_for(run.child, 1.0), "the key waits for the pause under way")
        os.kill(run.program_pid(), signal.SIGTERM)
        rc, _, before, after = run.finish()
        self.assertEqual(rc, 128 + signal.SIGTERM)
        self.assertEqual(after, before)


if __name__ == "__main__":
    run_main(__name__)
