"""A rack's night: a burn-in's status line on a terminal (once a second,
cut to the terminal's width, the lines in trouble first, cleared before
notices and at the end), the notice of a line's first failure, in a CI
log as it comes, none with --no-progress; and each line's traffic log in
a folder, named by the line's label, with its heading."""
import os
import re
import subprocess
import time
import unittest

import pexpect

from harness import SCOPETEST, scratch_path

ERASE = "\x1b[K"
RACK = ["sim:wire", "sim:wire?flip=0.002&seed=1", "sim:silent", "sim:wire?drop=0.001&seed=2", "sim:echo",
        "sim:wire?seed=3", "sim:wire?stall=5", "/dev/nonexistent-ttyUSB9"]


def on_terminal(*args, columns=60):
    """The program's output in a terminal of `columns`, and the seconds it took."""
    began = time.monotonic()
    loopback = [] if "--rack" in args else ["--run", "loopback", "--baud", "115200"]
    child = pexpect.spawn(SCOPETEST, [*loopback, *args], timeout=60,
                          dimensions=(25, columns), encoding="utf-8", codec_errors="replace")
    child.expect(pexpect.EOF)
    child.close()
    return child.before, time.monotonic() - began


def statuses(output):
    """The status lines drawn: each is written as CR, the text, erase to the line's end."""
    return [piece[:-len(ERASE)] for piece in output.split("\r") if piece.endswith(ERASE) and piece != ERASE]

FRAME = 514


def run(*args):
    return subprocess.run([SCOPETEST, "--run", "loopback", "--baud", "115200", *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)


class StatusLine(unittest.TestCase):
    def test_a_racks_status_once_a_second_trouble_first_within_the_width(self):
        args = [a for line in RACK for a in ("--line", line)]
        output, took = on_terminal(*args, "--for", "3s", "--report", scratch_path("rack.json"), columns=100)
        shown = statuses(output)
        self.assertGreaterEqual(len(shown), 2, repr(output[:2000]))
        self.assertLessEqual(len(shown), took + 1, "at most once a second")
        for text in shown:
            self.assertLessEqual(len(text), 99, f"never the last column: {text!r}")
            self.assertRegex(text, r"^0:0\d, (0:0\d left|finishing)  \d+ loopbacks  ", text)
        self.assertRegex(shown[-1], r"loopbacks  nonexistent-ttyUSB9 ERROR  .*\+\d more, \d in trouble$",
                         "trouble first: the error")
        # Every message stands on a line of its own: the status is cleared before it.
        lines = [l.strip("\r") for l in output.replace("\r" + ERASE, "\r").split("\n")]
        told = [l for l in lines if "scopetest: " in l]
        for line in told:
            self.assertTrue(line.startswith("scopetest: "), repr(line))
        failures = [i for i, l in enumerate(lines) if re.search(r": first failed frame at \d\d:\d\d:\d\d, ", l)]
        self.assertEqual(len(failures), 3, told)
        silent = next(i for i in failures if lines[i].startswith("scopetest: sim:silent: "))
        self.assertRegex(lines[silent], r"^scopetest: sim:silent: first failed frame at [\d:]{8}, loopback 1$")
        self.assertEqual(lines[silent + 1], "  test 1 (ramp): 0 of 514 bytes came back, silence limit reached",
                         "what failed on a line of its own")
        summary = output.index("line ")
        self.assertTrue(output[:summary].endswith("\r" + ERASE), "the status is cleared before the summary")

    def test_a_single_line_shows_it_too_unless_its_screen_is_there(self):
        output, _ = on_terminal("--line", "sim:wire?flip=0.002&seed=1", "--for", "2s", "--quiet")
        self.assertTrue(statuses(output), repr(output[:500]))
        self.assertRegex(statuses(output)[-1], r"loopbacks  sim:\S*~\S*seed=1 \d+ failed$", "its name cut to fit")
        self.assertIn(": first failed frame at ", output)
        output, _ = on_terminal("--line", "sim:wire", "--repeat", "3")  # the loopback screen is the progress
        self.assertEqual(statuses(output), [])

    def test_none_when_turned_off(self):
        output, _ = on_terminal("--line", "sim:silent", "--line", "sim:wire", "--for", "2s", "--no-progress")
        self.assertEqual(statuses(output), [])
        self.assertNotIn("first failed frame", output)
        plain = subprocess.run([SCOPETEST, "--run", "loopback", "--line", "sim:silent", "--repeat", "1", "--quiet",
                                "--no-progress"], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(plain.stderr, b"", "a file or a pipe, --no-progress: nothing")

    def test_a_ci_log_hears_each_first_failure_as_it_comes(self):
        # Standard error a pipe, no --progress: each line's first failure
        # while the night runs, with its time (the status every ten minutes).
        args = ["--line", "sim:wire", "--line", "sim:wire?flip=0.01&seed=3", "--line", "sim:silent"]
        began = time.monotonic()
        night = subprocess.Popen([SCOPETEST, "--run", "loopback", "--baud", "115200", *args, "--for", "6s"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            told, heard_at = [], None
            for line in night.stderr:
                told.append(line.decode().rstrip("\n"))
                if len([t for t in told if "first failed frame" in t]) == 2 and heard_at is None:
                    heard_at = time.monotonic() - began
                    running = night.poll() is None
            night.wait(timeout=60)
        finally:
            night.kill()
            night.wait()
        self.assertIsNotNone(heard_at, told)
        self.assertTrue(running, f"heard while the night runs, {heard_at:.1f} s in: {told}")
        self.assertLess(heard_at, 4)
        for name in ("sim:wire?flip=0.01&seed=3", "sim:silent"):
            i = next(i for i, t in enumerate(told) if t.startswith(f"scopetest: {name}: first failed frame at "))
            self.assertRegex(told[i], r" at \d\d:\d\d:\d\d, loopback 1$")
            self.assertRegex(told[i + 1], r"^  test \d \(")
        self.assertFalse([t for t in told if "loopbacks  " in t], "the status only ten minutes in")
        asked = subprocess.run([SCOPETEST, "--run", "loopback", "--line", "sim:silent", "--repeat", "1", "--quiet",
                                "--progress"], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        told = asked.stderr.decode().splitlines()
        self.assertEqual(len(told), 2, told)
        self.assertRegex(told[0], r"^scopetest: sim:silent: first failed frame at \d\d:\d\d:\d\d, loopback 1$")
        self.assertEqual(told[1], "  test 1 (ramp): 0 of 514 bytes came back, silence limit reached",
                         "lines of their own, no terminal codes (the status a minute apart)")


class RackLogs(unittest.TestCase):
    def test_a_log_per_line_named_by_its_label(self):
        folder = scratch_path("night-logs")  # not there yet: the rack makes it
        lines = {"sim_wire.log": "sim:wire", "sim_wire_flip_0.01_seed_3.log": "sim:wire?flip=0.01&seed=3"}
        done = run(*[a for line in lines.values() for a in ("--line", line)], "--repeat", "2", "--quiet",
                   "--log", folder)
        self.assertIn(done.returncode, (0, 1), done.stderr)
        self.assertEqual(sorted(os.listdir(folder)), sorted(lines))
        for name, line in lines.items():
            with open(os.path.join(folder, name)) as f:
                rows = f.read().splitlines()
            self.assertRegex(rows[1], r"^# started \d{4}-\d\d-\d\dT[\d:.]+[+-]\d\d:\d\d, line " + re.escape(line) +
                             r", 115200 bps 8N1, scopetest ", name)
            sent = sum(len(r.split()) - 2 for r in rows if not r.startswith("#") and " > " in r)
            self.assertEqual(sent, 2 * 3 * FRAME, f"{name}: its own line's bytes, all of them")

    def test_a_rack_files_labels_name_the_logs_and_the_status(self):
        folder = scratch_path("labelled-logs")
        rack = scratch_path("labelled.toml")
        with open(rack, "w") as f:
            f.write('for = "2s"\nbaud = 115200\n'
                    '[[line]]\nlabel = "bay1 port1"\nline = "sim:wire"\n'
                    '[[line]]\nlabel = "bay1-port2"\nline = "sim:wire?flip=0.01&seed=7"\nbaud = 57600\n')
        output, _ = on_terminal("--rack", rack, "--log", folder, "--quiet", columns=100)
        self.assertEqual(sorted(os.listdir(folder)), ["bay1-port2.log", "bay1_port1.log"])
        with open(os.path.join(folder, "bay1-port2.log")) as f:
            heading = f.read().splitlines()[1]
        self.assertRegex(heading, r", line sim:wire\?flip=0\.01&seed=7, label bay1-port2, 57600 bps 8N1, scopetest ")
        self.assertRegex(statuses(output)[-1], r"loopbacks  bay1-port2 \d+ failed  bay1 port1 0 failed$")
        self.assertIn("scopetest: bay1-port2: first failed frame at ", output)

    def test_lines_that_would_share_a_log_or_no_folder_are_refused(self):
        plain_file = scratch_path("a-file")
        open(plain_file, "w").close()
        for args, said in ((["--line", "sim:wire", "--line", "sim:wire", "--log", scratch_path("twice")],
                            b"would log to"),
                           (["--line", "sim:wire", "--line", "sim:echo", "--log", plain_file], b"a folder")):
            done = run(*args)
            self.assertEqual(done.returncode, 2, args)
            self.assertIn(said, done.stderr)
            self.assertFalse(os.path.exists(scratch_path("twice")), "nothing made")


if __name__ == "__main__":
    unittest.main()
