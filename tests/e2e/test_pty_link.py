"""pty:LINK where something is at LINK already: anything this program did
not make is refused and left as it was, a live link of another program's
too (socat holds its master without a lock); a provably stale link of its
own (its pseudo-terminal gone, or the number now its own, as after a run
killed with SIGKILL) is taken over; and the temporary name the new link is
made under is never somebody else's file."""
import fcntl
import os
import subprocess
import tempfile
import time
import unittest

from harness import SCOPETEST, TIMEOUT, run_main


def start(link, prelude=":"):
    """scopetest on pty:LINK with keys from a pipe and the screen to a pipe,
    so that it takes no pseudo-terminal besides its own. `prelude` runs in
    the shell that then becomes the program ($$ is the program's pid)."""
    script = prelude + '; exec "$0" --line "pty:$1"'
    return subprocess.Popen(["/bin/bash", "-c", script, SCOPETEST, link], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def held_by(pid, path):
    """Whether process `pid` has `path` open."""
    folder = f"/proc/{pid}/fd"
    for fd in os.listdir(folder):
        try:
            if os.readlink(os.path.join(folder, fd)) == path:
                return True
        except OSError:
            pass
    return False


def wait_for_link_held_by(program, link):
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end and program.poll() is None:
        try:
            if held_by(program.pid, os.readlink(link)):
                return os.readlink(link)
        except OSError:
            pass
        time.sleep(0.01)
    said = program.stderr.read().decode(errors="replace") if program.poll() is not None else ""
    raise AssertionError(f"no link at {link} to a pseudo-terminal of the program {said}")


def quit_program(program):
    program.stdin.write(b"q")
    program.stdin.close()
    err = program.stderr.read()
    program.wait(timeout=TIMEOUT)
    return program.returncode, err


def state(path):
    """What is at `path`, as far as the program could have changed it."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    seen = (st.st_mode, st.st_ino)
    if os.path.islink(path):
        seen += (os.readlink(path),)
    elif os.path.isfile(path):
        with open(path, "rb") as f:
            seen += (f.read(),)
    return seen


class PtyLink(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="scopetest-link-")
        self.link = os.path.join(self.folder, "scope")
        self.file = os.path.join(self.folder, "notes.txt")
        with open(self.file, "w") as f:
            f.write("keep me\n")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.folder])

    def test_what_the_program_did_not_make_is_refused_and_left_alone(self):
        locked = open(self.file)
        self.addCleanup(locked.close)
        cases = [
            ("a regular file", lambda: open(self.link, "w").write("data\n"), "exists and is not a symbolic link"),
            ("a folder", lambda: os.mkdir(self.link), "exists and is not a symbolic link"),
            ("a link to a file", lambda: os.symlink(self.file, self.link), "not to a pseudo-terminal"),
            ("a link to a folder", lambda: os.symlink(self.folder, self.link), "not to a pseudo-terminal"),
            ("a link to a file another program locks",
             lambda: (fcntl.flock(locked, fcntl.LOCK_EX), os.symlink(self.file, self.link)), "not to a pseudo-terminal"),
            ("a link to a device", lambda: os.symlink("/dev/null", self.link), "not to a pseudo-terminal"),
            ("a link to nothing", lambda: os.symlink(os.path.join(self.folder, "gone"), self.link),
             "not to a pseudo-terminal"),
            ("a link to a device under /dev/pts", lambda: os.symlink("/dev/pts/ptmx", self.link),
             "not to a pseudo-terminal"),
        ]
        for name, make, words in cases:
            with self.subTest(at_link=name):
                subprocess.run(["rm", "-rf", self.link])
                make()
                before, target_before = state(self.link), state(self.file)
                done = subprocess.run([SCOPETEST, "--line", f"pty:{self.link}"], stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=TIMEOUT)
                self.assertEqual(done.returncode, 4)
                lines = done.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(self.link, lines[0])
                self.assertIn(words, lines[0])
                self.assertNotIn("busy", lines[0])
                self.assertEqual(state(self.link), before, "LINK untouched")
                self.assertEqual(state(self.file), target_before, "what it points to untouched")
                self.assertEqual(sorted(os.listdir(self.folder)), sorted(["notes.txt", "scope"]), "nothing left")

    def test_a_link_left_by_a_run_killed_with_sigkill_is_taken_over(self):
        # With tests side by side, another program may take the freed
        # pseudo-terminal number first; then busy is the right answer, and
        # the test tries again. A run that took its own stale pseudo-terminal
        # for somebody else's would be busy every time.
        for _ in range(5):
            first = start(self.link)
            pts = wait_for_link_held_by(first, self.link)
            first.kill()
            first.wait(timeout=TIMEOUT)
            self.assertEqual(os.readlink(self.link), pts, "the killed run could not remove its link")
            # The next run most likely gets the same pseudo-terminal number, and
            # must not take its own for another program's.
            second = start(self.link)
            try:
                wait_for_link_held_by(second, self.link)
            except AssertionError as failed:
                if "busy" not in str(failed):
                    raise
                second.wait(timeout=TIMEOUT)
                os.unlink(self.link)  # maybe another program's pseudo-terminal by now: try afresh
                continue
            rc, err = quit_program(second)
            self.assertEqual(rc, 0, err)
            self.assertFalse(os.path.lexists(self.link), "the link goes with the program")
            return
        self.fail("the freed pseudo-terminal was always taken by another program first")

    def test_a_link_to_a_pseudo_terminal_another_run_holds_is_busy(self):
        first = start(self.link)
        self.addCleanup(lambda: first.poll() is None and first.kill())
        pts = wait_for_link_held_by(first, self.link)
        done = subprocess.run([SCOPETEST, "--line", f"pty:{self.link}"], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 4)
        self.assertEqual(done.stderr.decode().splitlines(),
                         [f"scopetest: {self.link}: busy (another program's pseudo-terminal, {pts})"])
        self.assertEqual(os.readlink(self.link), pts)
        rc, err = quit_program(first)
        self.assertEqual(rc, 0, err)

    def test_a_live_socat_link_is_busy_and_left_alone(self):
        socat = subprocess.Popen(["socat", f"PTY,raw,echo=0,link={self.link}", "PIPE"], stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (socat.terminate(), socat.wait(timeout=TIMEOUT)))
        end = time.monotonic() + TIMEOUT
        while not os.path.exists(self.link) and time.monotonic() < end:
            time.sleep(0.01)
        before = state(self.link)
        pts = os.readlink(self.link)
        done = subprocess.run([SCOPETEST, "--line", f"pty:{self.link}"], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 4)
        self.assertEqual(done.stderr.decode().splitlines(),
                         [f"scopetest: {self.link}: busy (another program's pseudo-terminal, {pts})"])
        self.assertEqual(state(self.link), before, "socat's link untouched")
        self.assertIsNone(socat.poll(), "socat still serving")

    def test_the_temporary_name_is_never_somebody_elses(self):
        # A stale link, to be replaced through a temporary name; files of
        # the names the program would have used first are passed over.
        os.symlink("/dev/pts/no-such-pty", self.link)
        prelude = 'printf mine > "$1.new$$"; printf mine > "$1.new$$-0"'
        program = start(self.link, prelude)
        wait_for_link_held_by(program, self.link)
        rc, err = quit_program(program)
        self.assertEqual(rc, 0, err)
        names = sorted(os.listdir(self.folder))
        self.assertEqual(names, sorted(["notes.txt", f"scope.new{program.pid}", f"scope.new{program.pid}-0"]))
        for name in names[1:]:
            with open(os.path.join(self.folder, name)) as f:
                self.assertEqual(f.read(), "mine", name)


if __name__ == "__main__":
    run_main(__name__)
