"""How the program starts and ends: the operator's terminal exactly as it
was, the exit status, one line on stderr for bad input, locks released."""
import fcntl
import os
import re
import signal
import tempfile
import unittest

import pexpect
import pyte

from harness import MENU, ShellRun, pty_pair, run_main, scratch_path, spawn


class Ending(unittest.TestCase):
    def run_to_menu(self, *args):
        run = ShellRun(*args)
        run.child.expect_exact(MENU)
        return run

    def test_terminal_restored_after_q(self):
        run = self.run_to_menu("--line", "sim:wire")
        run.child.send("q")
        rc, err, before, after = run.finish()
        self.assertEqual(rc, 0)
        self.assertEqual(err, "")
        self.assertEqual(after, before)

    def test_signals_restore_the_terminal_and_give_128_plus_the_signal(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                run = self.run_to_menu("--line", "sim:wire")
                os.kill(run.program_pid(), sig)
                rc, err, before, after = run.finish()
                self.assertEqual(rc, 128 + sig)
                self.assertEqual(after, before)

    def test_ctrl_c_typed_ends_the_program_cleanly(self):
        run = self.run_to_menu("--line", "sim:wire")
        run.child.sendcontrol("c")
        rc, _, before, after = run.finish()
        self.assertEqual(rc, 128 + signal.SIGINT)
        self.assertEqual(after, before)

    def test_ctrl_z_does_not_suspend(self):
        run = self.run_to_menu("--line", "sim:wire")
        run.child.sendcontrol("z")
        run.child.send("8")
        run.child.expect("Revision")
        run.child.send("xq")
        rc, _, before, after = run.finish()
        self.assertEqual(rc, 0)
        self.assertEqual(after, before)


class BadInput(unittest.TestCase):
    def expect_exit(self, args, status, message):
        run = ShellRun(*args)
        rc, err, before, after = run.finish()
        self.assertEqual(rc, status)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertRegex(err, message)
        self.assertEqual(after, before, "the terminal was not touched")

    def test_a_typo_is_2_a_line_that_cannot_be_had_is_4(self):
        with tempfile.NamedTemporaryFile() as plain:
            cases = [
                (["--bogus"], 2, r"unknown option '--bogus'"),
                (["--line"], 2, r"--line needs a value"),
                (["--line", "serial9"], 2, r"unknown line kind 'serial9'"),
                (["--line", "sim:nothing"], 2, r"unknown simulated line"),
                (["--line", "/tmp/scopetest-no-such-device"], 4, r"No such file or directory"),
                (["--line", plain.name], 4, r"not a terminal"),
            ]
            for args, status, message in cases:
                with self.subTest(args=args):
                    self.expect_exit(args, status, message)

    def test_device_locked_by_another_process(self):
        # The message names who holds it, as --list would: this test's own
        # process (its lock), not "another program".
        pair = pty_pair("lock")
        try:
            fd = os.open(pair.paths[0], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with open(f"/proc/{os.getpid()}/comm") as f:
                me = f"{os.getpid()} {f.read().strip()}"
            try:
                self.expect_exit(["--line", pair.paths[0]], 4,
                                 rf"^scopetest: {re.escape(pair.paths[0])}: busy \(locked by {re.escape(me)}\)$")
            finally:
                os.close(fd)
        finally:
            pair.stop()


class Lines(unittest.TestCase):
    def test_tty_path_opens_locks_and_releases(self):
        pair = pty_pair("tty")
        try:
            first = spawn("--line", pair.paths[0])
            first.expect_exact(MENU)
            second = spawn("--line", pair.paths[0])
            second.expect(pexpect.EOF)
            second.close()
            self.assertEqual(second.exitstatus, 4, "a second instance finds the device busy")
            self.assertIn(f"busy (locked by {first.pid} scopetest)".encode(), second.before, "and who holds it")
            first.send("8")
            first.expect("Revision", timeout=5)  # the first one keeps working
            first.send("xq")
            first.expect(pexpect.EOF)
            first.close()
            again = spawn("--line", pair.paths[0])
            again.expect_exact(MENU)  # the lock went with the first one
            again.send("q")
            again.expect(pexpect.EOF)
        finally:
            pair.stop()

    def test_pty_link_made_announced_busy_for_others_and_removed(self):
        link = scratch_path("ptylink")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink("/dev/pts/no-such-pty", link)  # a stale link from an earlier run is replaced
        first = spawn("--line", f"pty:{link}")
        first.expect_exact(MENU)
        self.assertTrue(os.readlink(link).startswith("/dev/pts/"))
        for args in (["--line", f"pty:{link}"], ["--line", link]):
            with self.subTest(second=args):
                second = spawn(*args)
                second.expect(pexpect.EOF)
                second.close()
                self.assertEqual(second.exitstatus, 4)
                self.assertIn(b"busy", second.before)
        first.send("q")
        first.expect(pexpect.EOF)
        first.close()
        self.assertEqual(first.exitstatus, 0)
        self.assertFalse(os.path.lexists(link), "the link goes with the program")

    def test_pty_without_link_prints_its_path_and_keeps_it_on_the_screen(self):
        # As the operator's terminal shows it: the path on the last row,
        # under the menu, under the screens, and under the menu again.
        terminal = pyte.Screen(80, 25)
        stream = pyte.ByteStream(terminal)
        child = spawn("--line", "pty", "--baud", "115200")
        try:
            child.expect(rb"scopetest: pseudo-terminal (/dev/pts/\d+)\r\n")
            footer = "scopetest: pseudo-terminal " + child.match.group(1).decode()

            def shown(after):
                child.expect_exact(after)
                stream.feed(child.before + child.after)
                return [row.rstrip() for row in terminal.display]

            rows = shown(b"-- hit Q")
            self.assertEqual(rows[2], "PC-Based Oscilloscope Test Program", "the menu where it always is")
            self.assertEqual(rows[24], footer)
            child.send("1")
            child.send("x")  # stops the RX terminal, then no choice: the menu again
            rows = shown(b"Operation Aborted by User !!!!!!!! ")
            self.assertEqual(rows[24], footer)
            child.send("6")
            rows = shown(b"Hit any [Key] to return to main menu")
            self.assertEqual(rows[14], "Hit any [Key] to return to main menu")
            self.assertEqual(rows[24], footer)
            child.send(" ")
            rows = shown(b"-- hit Q")
            self.assertEqual(rows[24], footer)
            self.assertEqual((terminal.cursor.y, terminal.cursor.x), (13, 34), "the cursor back at the menu's end")
            child.send("q")
            child.expect(pexpect.EOF)
        finally:
            child.close(force=True)


if __name__ == "__main__":
    run_main(__name__)
