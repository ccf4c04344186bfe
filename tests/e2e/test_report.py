"""Loopback runs for scripts: the JSON report (checked against the schema in
dist/), where the screen goes beside it, several lines in one run, and the
speed preset by --baud."""
import datetime
import json
import os
import resource
import signal
import socket
import subprocess
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

import jsonschema
import junitparser
import pexpect

from harness import MENU, SCOPETEST, TIMEOUT, pty_echo, pty_pair, run_main, scratch_path, spawn, user_of_its_own
from test_lines import Ser2netBackend
from test_rack_file import rack_file

SCHEMA_PATH = os.path.join(os.path.dirname(__file__), "../../dist/report.schema.json")
with open(SCHEMA_PATH) as f:
    SCHEMA = json.load(f)
FRAME = 514
NINE = "115200 57600 38400 19200 14400 9600 4800 2400 1200"


def run(*args):
    return subprocess.run([SCOPETEST, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


def seconds_between(started, finished):
    return (datetime.datetime.fromisoformat(finished) - datetime.datetime.fromisoformat(started)).total_seconds()


def report_of(done):
    """The one JSON document on stdout, validated against the schema."""
    lines = done.stdout.decode().splitlines()
    if len(lines) != 1:
        raise AssertionError(f"stdout is not one document: {done.stdout[:200]!r}")
    document = json.loads(lines[0])
    jsonschema.validate(document, SCHEMA)
    return document


class FaultyEcho:
    """A far end on a pseudo-terminal pair that sends every byte straight
    back, but changes byte `flip_at` of frame 2 and drops byte `drop_at` of
    frame 3; it keeps every byte it was sent."""

    def __init__(self, path, flip_at, drop_at):
        self.flip_at, self.drop_at = flip_at, drop_at
        self.seen = bytearray()
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        import select
        while not self.stopping:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            data = os.read(self.fd, 4096)
            back = bytearray()
            for byte in data:
                frame, offset = divmod(len(self.seen), FRAME)
                self.seen.append(byte)
                if frame == 1 and offset == self.flip_at:
                    back.append(byte ^ 0x5A)
                elif not (frame == 2 and offset == self.drop_at):
                    back.append(byte)
            os.write(self.fd, bytes(back))

    def frame(self, n):
        return bytes(self.seen[n * FRAME:(n + 1) * FRAME])

    def stop(self):
        self.stopping = True
        self.thread.join(timeout=TIMEOUT)
        os.close(self.fd)


class Report(unittest.TestCase):
    def test_a_pass_on_the_wire(self):
        done = run("--run", "loopback", "--line", "sim:wire", "--baud", "115200", "--report", "json")
        self.assertEqual(done.returncode, 0, done.stderr)
        doc = report_of(done)
        self.assertEqual(doc["verdict"], "PASS")
        (entry,) = doc["lines"]
        self.assertEqual((entry["line"], entry["speed"], entry["verdict"]), ("sim:wire", 115200, "PASS"))
        self.assertLessEqual(entry["started"], entry["finished"])
        self.assertEqual([t["pattern"] for t in entry["tests"]], ["ramp", "random", "random 0x00/0xFF"])
        for t in entry["tests"]:
            self.assertEqual((t["bytes_sent"], t["bytes_received"], t["first_difference"], t["differing_bytes"],
                              t["crc_matched"], t["silence_limit_reached"]), (514, 514, None, 0, True, False))
            # 514 bytes of 10 bits at 115200 bps: 44.6 ms on the wire.
            self.assertGreater(t["wall_time_s"], 0.044)
            self.assertLess(t["wall_time_s"], 2.0)

    def test_the_schema_takes_a_devices_error_counts(self):
        # No device may be opened here: the entry a serial device's counts
        # give, on a document a run wrote.
        doc = report_of(run("--run", "loopback", "--line", "sim:wire", "--baud", "115200", "--report", "json"))
        counts = {"framing": 3, "parity": 0, "overrun": 1, "breaks": 0}
        doc["lines"][0]["line_errors"] = counts
        jsonschema.validate(doc, SCHEMA)
        for wrong in ({**counts, "framing": -1}, {k: v for k, v in counts.items() if k != "breaks"},
                      {**counts, "noise": 2}):
            doc["lines"][0]["line_errors"] = wrong
            with self.assertRaises(jsonschema.ValidationError, msg=wrong):
                jsonschema.validate(doc, SCHEMA)

    def test_a_silent_line(self):
        done = run("--run", "loopback", "--line", "sim:silent", "--baud", "115200", "--report", "json")
        self.assertEqual(done.returncode, 1)
        doc = report_of(done)
        self.assertEqual((doc["verdict"], doc["lines"][0]["verdict"]), ("FAIL", "FAIL"))
        for t in doc["lines"][0]["tests"]:
            self.assertEqual((t["verdict"], t["bytes_received"], t["silence_limit_reached"], t["crc_matched"]),
                             ("FAIL", 0, True, False))
            self.assertGreater(t["wall_time_s"], 0.25, "the silence limit is 250 polls of 1 ms")

    def test_injected_faults_are_found_where_they_were_made(self):
        pair = pty_pair("faulty")
        far = FaultyEcho(pair.paths[1], flip_at=300, drop_at=100)
        try:
            done = run("--run", "loopback", "--line", pair.paths[0], "--baud", "115200", "--report", "json")
        finally:
            far.stop()
            pair.stop()
        self.assertEqual(done.returncode, 1, done.stderr)
        (entry,) = report_of(done)["lines"]
        self.assertNotIn("line_errors", entry, "a pseudo-terminal counts no errors")
        self.assertNotIn(b"errors", done.stderr, "and tells of none")
        ramp, changed, dropped = entry["tests"]
        self.assertEqual((ramp["verdict"], ramp["first_difference"]), ("PASS", None))
        self.assertEqual((changed["verdict"], changed["bytes_received"], changed["first_difference"],
                          changed["differing_bytes"], changed["crc_matched"], changed["silence_limit_reached"]),
                         ("FAIL", 514, 300, 1, False, False))
        # Frame 3 comes back one byte short and shifted from byte 100 on;
        # the position that never came reads as 0.
        sent = far.frame(2)
        answer = sent[:100] + sent[101:] + b"\0"
        differing = [k for k in range(FRAME) if sent[k] != answer[k]]
        self.assertEqual((dropped["verdict"], dropped["bytes_received"], dropped["silence_limit_reached"]),
                         ("FAIL", 513, True))
        self.assertEqual(dropped["first_difference"], differing[0])
        self.assertGreaterEqual(dropped["first_difference"], 100)
        self.assertEqual(dropped["differing_bytes"], len(differing))

    def test_where_the_screen_goes(self):
        on_stdout = run("--run", "loopback", "--line", "sim:wire", "--baud", "115200", "--report", "json")
        self.assertIn(b"Test Started: ", on_stdout.stderr, "the report has stdout, the screen goes to stderr")
        report_of(on_stdout)
        quiet = run("--run", "loopback", "--line", "sim:wire", "--baud", "115200", "--report", "json", "--quiet")
        self.assertEqual(quiet.stderr, b"")
        report_of(quiet)
        path = scratch_path("report.json")
        to_file = run("--run", "loopback", "--line", "sim:wire", "--baud", "115200", "--report", path)
        self.assertIn(b"Test Started: ", to_file.stdout)
        with open(path) as f:
            jsonschema.validate(json.load(f), SCHEMA)

    def test_a_line_that_cannot_be_opened_is_an_error_entry(self):
        missing = scratch_path("no-such-tty")
        done = run("--run", "loopback", "--line", missing, "--report", "json")
        self.assertEqual(done.returncode, 4)
        (entry,) = report_of(done)["lines"]
        self.assertEqual((entry["verdict"], entry["tests"]), ("ERROR", []))
        self.assertIn("No such file or directory", entry["error"])
        unwritable = run("--run", "loopback", "--line", "sim:wire", "--report", "/nonexistent/dir/r.json")
        self.assertEqual((unwritable.returncode, unwritable.stdout), (2, b""))
        self.assertIn(b"/nonexistent/dir/r.json", unwritable.stderr)

    def test_a_line_name_that_is_no_utf8_is_written_with_a_question_mark(self):
        # A pty with nobody at its far end: the line's ERROR, reported in every writer.
        link = os.fsencode(scratch_path("adapter")) + b"\xff"
        shown = "pty:" + scratch_path("adapter") + "?"
        json_path, junit_path = scratch_path("name.json"), scratch_path("name.xml")
        args = ["--run", "loopback", "--baud", "115200", "--quiet"]
        single = run(*args, "--line", b"pty:" + link, "--report", json_path, "--report", f"junit:{junit_path}")
        self.assertEqual(single.returncode, 4, single.stderr)
        with open(json_path) as f:
            document = json.load(f)
        jsonschema.validate(document, SCHEMA)
        self.assertEqual(document["lines"][0]["line"], shown)
        (suite,) = junitparser.JUnitXml.fromfile(junit_path)
        self.assertEqual(suite.name, shown)
        rack = run(*args, "--line", b"pty:" + link, "--line", "sim:wire", "--report", "json")
        self.assertEqual(rack.returncode, 4, rack.stderr)
        self.assertEqual([e["line"] for e in report_of(rack)["lines"]], [shown, "sim:wire"])
        rows = run(*args[:-1], "--line", b"pty:" + link, "--line", "sim:wire")
        self.assertEqual(rows.returncode, 4, rows.stderr)
        self.assertIn(f"\n{shown}  ERROR".encode(), rows.stdout)


class ManyLines(unittest.TestCase):
    def summary(self, text):
        # The runs' own messages are passed on to stderr as they come.
        rows = [line.split() for line in text.decode().splitlines() if not line.startswith("scopetest: ")]
        self.assertEqual(rows[0], ["line", "verdict", "test", "1", "test", "2", "test", "3", "time"])
        return {row[0]: row[1:] for row in rows[1:]}

    def test_wire_silent_and_missing(self):
        missing = scratch_path("missing-tty")
        args = ["--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--line", "sim:silent",
                "--line", missing]
        done = run(*args)
        self.assertEqual(done.returncode, 5, "a line that failed, and one that could not be opened")
        rows = self.summary(done.stdout)
        self.assertEqual(rows["sim:wire"][:4], ["PASS", "PASS", "PASS", "PASS"])
        self.assertEqual(rows["sim:silent"][:4], ["FAIL", "FAIL", "FAIL", "FAIL"])
        self.assertEqual(rows[missing][:4], ["ERROR", "-", "-", "-"])
        self.assertIn("No such file or directory", " ".join(rows[missing]))
        with_report = run(*args, "--report", "json")
        doc = report_of(with_report)
        self.assertEqual([e["line"] for e in doc["lines"]], ["sim:wire", "sim:silent", missing])
        self.assertEqual([e["verdict"] for e in doc["lines"]], ["PASS", "FAIL", "ERROR"])
        self.assertEqual(doc["verdict"], "ERROR")
        self.assertEqual(set(self.summary(with_report.stderr)), {"sim:wire", "sim:silent", missing})

    def test_exit_status_is_the_worst_verdict(self):
        for lines, status in ((["sim:wire", "sim:echo"], 0), (["sim:wire", "sim:silent"], 1)):
            with self.subTest(lines=lines):
                args = [a for line in lines for a in ("--line", line)]
                done = run("--run", "loopback", "--baud", "115200", *args)
                self.assertEqual(done.returncode, status, done.stdout)
                self.assertEqual(len(self.summary(done.stdout)), len(lines))

    def test_lines_run_at_once(self):
        # Three silent lines take as long as one: 3 x (frame + 250 ms) each.
        done = run("--run", "loopback", "--baud", "115200", "--quiet", "--report", "json",
                   *[a for _ in range(3) for a in ("--line", "sim:silent")])
        times = [(e["started"], e["finished"]) for e in report_of(done)["lines"]]
        latest_start = max(s for s, _ in times)
        earliest_finish = min(f for _, f in times)
        self.assertLess(latest_start, earliest_finish, "every run started before any finished")

    def test_a_line_that_stalls_does_not_hold_the_others_back(self):
        # A silent far end keeps its run for three silence limits; the wire beside it
        # ends in its own time, as if it ran alone.
        done = run("--run", "loopback", "--baud", "115200", "--quiet", "--report", "json",
                   "--line", "sim:silent", "--line", "sim:wire")
        took = {e["line"]: seconds_between(e["started"], e["finished"]) for e in report_of(done)["lines"]}
        self.assertGreater(took["sim:silent"], 0.75)
        self.assertLess(took["sim:wire"], took["sim:silent"] / 2, took)

    def test_lines_that_share_a_thread_do_not_hold_each_other_back(self):
        # On one processor every run is on the pool's one thread. Far ends that
        # never answer (a silent wire, a server that takes the connection and
        # never reads) keep their runs for three silence limits, a
        # pseudo-terminal nobody opens for one; the wire ends in its own time
        # beside them.
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen()
        port = server.getsockname()[1]
        one = [str(min(os.sched_getaffinity(0)))]
        try:
            done = subprocess.run(["taskset", "-c", one[0], SCOPETEST, "--run", "loopback", "--baud", "115200",
                                   "--quiet", "--report", "json", "--line", "sim:silent", "--line", "pty",
                                   "--line", f"tcp:127.0.0.1:{port}", "--line", "sim:wire"],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        finally:
            server.close()
        took = {e["line"]: seconds_between(e["started"], e["finished"]) for e in report_of(done)["lines"]}
        slow = [took["sim:silent"], took[f"tcp:127.0.0.1:{port}"]]
        self.assertGreater(min(slow), 0.75, took)
        self.assertLess(took["sim:wire"], min(slow) / 2, took)

    def test_a_busy_line_does_not_stop_the_others(self):
        echo = pty_echo("shared-echo")
        try:
            done = run("--run", "loopback", "--baud", "115200", "--report", "json",
                       "--line", echo.paths[0], "--line", echo.paths[0], "--line", "sim:wire")
        finally:
            echo.stop()
        verdicts = sorted(e["verdict"] for e in report_of(done)["lines"][:2])
        self.assertEqual(verdicts, ["ERROR", "PASS"], "one run holds the lock, the other is told it is busy")
        busy = next(e for e in report_of(done)["lines"] if e["verdict"] == "ERROR")
        self.assertIn("busy", busy["error"])
        self.assertEqual(report_of(done)["lines"][2]["verdict"], "PASS")
        self.assertEqual(done.returncode, 4)


    def test_a_signal_ends_every_run(self):
        parent = subprocess.Popen([SCOPETEST, "--run", "loopback", "--baud", "1200", "--line", "sim:silent",
                                   "--line", "sim:wire"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        end = time.monotonic() + TIMEOUT
        runs = []
        while not runs and time.monotonic() < end:
            runs = runs_of(parent.pid)
            time.sleep(0.02)
        self.assertTrue(runs, "the runs have begun")
        time.sleep(0.2)  # both well into their first test
        parent.send_signal(signal.SIGTERM)
        out, _ = parent.communicate(timeout=TIMEOUT)
        self.assertEqual(parent.returncode, 128 + signal.SIGTERM)
        self.assertEqual(out, b"", "no summary for runs that were stopped")

    def test_a_run_that_could_not_be_started_took_no_time(self):
        # One process for this user, which the program is: no run's thread starts.
        user = user_of_its_own()

        def one_process():
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
            if os.getuid() == 0:  # root is not limited: the run is a user's of its own
                os.setgroups([])
                os.setgid(user)
                os.setuid(user)

        # A sanitizer's leak check at the end needs a process of its own: none is left.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        try:
            done = subprocess.run([SCOPETEST, "--run", "loopback", "--baud", "115200", "--line", "sim:wire",
                                   "--line", "sim:silent"], stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=120, preexec_fn=one_process, env={**os.environ, "ASAN_OPTIONS": asan})
        except PermissionError:
            self.skipTest("the build's folder is closed to other users")
        self.assertEqual(done.returncode, 4, done.stderr)
        rows = self.summary(done.stdout)
        for line in ("sim:wire", "sim:silent"):
            self.assertEqual(rows[line][:4], ["ERROR", "-", "-", "-"])
            self.assertEqual(rows[line][4:6], ["0.00", "s"], rows[line])
            self.assertIn("cannot start a thread: Resource temporarily unavailable", " ".join(rows[line]))


def as_ci_reads(case):
    """A testcase element as the CI readers show it. GitLab: the classname as
    its suite, the name, and a failure's or error's text (never its message).
    Jenkins: the classname split at its last dot into package and class
    ("(root)" without a dot), the name, the message and the text."""
    results = case.findall("failure") + case.findall("error")
    message = results[0].get("message") if results else None
    text = results[0].text if results else None
    package, dot, cls = case.get("classname").rpartition(".")
    return {"gitlab": (case.get("classname"), case.get("name"), text),
            "jenkins": (package if dot else "(root)", cls, case.get("name"), message, text)}


def check_junit_shape(test, path):
    """What GitLab and Jenkins read, by hand: testsuites, then a testsuite
    per line with tests, failures, errors and time, then testcases with
    classname, name and time in seconds, each failure or error with a
    message that its text repeats (GitLab shows only the text), and a
    classname whose package to Jenkins is the line. Returns the root."""
    root = ElementTree.parse(path).getroot()
    test.assertEqual(root.tag, "testsuites")
    suites = list(root)
    test.assertEqual({s.tag for s in suites}, {"testsuite"})
    for suite in suites:
        cases = suite.findall("testcase")
        test.assertEqual(int(suite.get("tests")), len(cases), suite.get("name"))
        test.assertEqual(int(suite.get("failures")), len(suite.findall("testcase/failure")))
        test.assertEqual(int(suite.get("errors")), len(suite.findall("testcase/error")))
        float(suite.get("time"))
        names = [case.get("name") for case in cases]
        test.assertEqual(len(set(names)), len(names), "GitLab keeps only the first of two cases of one name")
        for case in cases:
            shown = as_ci_reads(case)
            test.assertEqual(shown["jenkins"][:2], (suite.get("name"), "loopback"), "Jenkins: the line's package")
            test.assertTrue(case.get("name"))
            test.assertGreaterEqual(float(case.get("time")), 0)
            message, text = shown["jenkins"][3:]
            if message is not None:
                test.assertTrue(message)
                test.assertEqual(text.split("\n")[0], message, "GitLab shows the text: the message first")
    for total in ("tests", "failures", "errors"):
        test.assertEqual(int(root.get(total)), sum(int(s.get(total)) for s in suites), total)
    return root


class JUnitReport(unittest.TestCase):
    def test_json_and_junit_from_one_run(self):
        # A pass, a changed byte and a dropped one on one line, a silent line
        # and one that cannot be opened; JSON on stdout, JUnit in a file.
        pair = pty_pair("junit-faulty")
        far = FaultyEcho(pair.paths[1], flip_at=300, drop_at=100)
        missing = scratch_path("junit-missing")
        path = scratch_path("report.xml")
        try:
            done = run("--run", "loopback", "--baud", "115200", "--line", pair.paths[0], "--line", "sim:silent",
                       "--line", missing, "--report", "json", "--report", f"junit:{path}", "--quiet")
        finally:
            far.stop()
            pair.stop()
        self.assertEqual(done.returncode, 5, done.stderr)
        doc = report_of(done)
        check_junit_shape(self, path)
        xml = junitparser.JUnitXml.fromfile(path)
        self.assertEqual((xml.tests, xml.failures, xml.errors), (9, 5, 3))
        suites = {suite.name: suite for suite in xml}
        self.assertEqual(list(suites), [pair.paths[0], "sim:silent", missing], "a suite per line, in order")

        cases = list(suites[pair.paths[0]])
        self.assertEqual([c.name for c in cases], ["test 1 ramp", "test 2 random", "test 3 random 0x00/0xFF"])
        for case, test in zip(cases, doc["lines"][0]["tests"]):
            self.assertAlmostEqual(case.time, test["wall_time_s"], places=3, msg="seconds, as the JSON has them")
        ramp, changed, dropped = cases
        self.assertTrue(ramp.is_passed)
        (failure,) = changed.result
        self.assertIsInstance(failure, junitparser.Failure)
        self.assertEqual(failure.message, "first difference at byte 300, CRC not matched")
        self.assertIn("differing bytes 1", failure.text)
        (failure,) = dropped.result
        self.assertIn("silence limit reached", failure.message)
        self.assertIn("received 513", failure.text)

        self.assertTrue(all("silence limit reached" in c.result[0].message for c in suites["sim:silent"]))
        # The cases a line has when it opens, so that CI's history of each goes on.
        self.assertEqual([c.name for c in suites[missing]], [c.name for c in cases])
        for case in suites[missing]:
            (error,) = case.result
            self.assertIsInstance(error, junitparser.Error)
            self.assertIn("No such file or directory", error.message)
        self.assertEqual(suites[missing].errors, 3)

    def test_junit_on_stdout_and_json_in_a_file(self):
        path = scratch_path("beside.json")
        done = run("--run", "loopback", "--baud", "115200", "--line", "sim:wire", "--report", "junit",
                   "--report", path)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"Test Started: ", done.stderr, "a report has stdout: the screen goes to stderr")
        xml = junitparser.JUnitXml.fromstring(done.stdout)
        self.assertEqual((xml.tests, xml.failures, xml.errors), (3, 0, 0))
        with open(path) as f:
            self.assertEqual(json.load(f)["verdict"], "PASS")
        both = run("--run", "loopback", "--line", "sim:wire", "--report", "json", "--report", "junit:-")
        self.assertEqual((both.returncode, both.stdout), (2, b""))
        self.assertIn(b"standard output", both.stderr)


    def test_a_line_given_twice_is_refused(self):
        # GitLab would keep one of its two cases of each name.
        path = scratch_path("twice.xml")
        done = run("--run", "loopback", "--line", "sim:wire?flip=0.001", "--line", "sim:silent",
                   "--line", "sim:wire?flip=0.001", "--report", f"junit:{path}")
        self.assertEqual((done.returncode, done.stdout), (2, b""))
        self.assertEqual(done.stderr, b"scopetest: --line sim:wire?flip=0.001 is given twice, and a JUnit report "
                                      b"keeps one case of a name; give each line once\n")
        self.assertFalse(os.path.exists(path))
        # Without JUnit it may be meant: two lines of one kind load a rack.
        rack = run("--run", "loopback", "--baud", "115200", "--quiet", "--line", "sim:wire", "--line", "sim:wire")
        self.assertEqual(rack.returncode, 0, rack.stderr)
        # A rack file's labels name its lines, each its own.
        labelled = rack_file("twice.toml", 'reports = ["junit:%s"]\n' % path
                             + '[[line]]\nlabel = "a"\nline = "sim:wire"\n[[line]]\nlabel = "b"\nline = "sim:wire"\n')
        done = run("--rack", labelled, "--baud", "115200", "--quiet")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([s.name for s in junitparser.JUnitXml.fromfile(path)], ["a", "b"])


def runs_of(pid):
    """The threads of a rack that run its lines, each serving several."""
    runs = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                if f.read().strip() == "line runs":
                    runs.append(int(task))
        except OSError:
            pass  # a run that ended meanwhile
    return runs


class BaudPreset(unittest.TestCase):
    def test_the_menu_starts_at_the_preset_speed(self):
        # Through an RFC 2217 server, whose serial side shows the speed asked for.
        backend = Ser2netBackend()
        self.addCleanup(backend.stop)
        child = spawn("--line", backend.argument, "--baud", "115200")
        child.expect_exact(MENU)
        end = time.monotonic() + 5
        while backend.speed() != "115200" and time.monotonic() < end:
            time.sleep(0.02)
        self.assertEqual(backend.speed(), "115200", "set without a visit to the baud-rate screen")
        child.send("7")
        child.expect_exact(b"  Baud Rate (Current = 115200 bps)")
        child.send("0")
        child.expect_exact(MENU)
        child.send("q")
        child.expect(pexpect.EOF)

    def test_an_unknown_rate_is_refused_with_the_nine(self):
        for args in (["--baud", "300"], ["--run", "loopback", "--line", "sim:wire", "--baud", "9601"]):
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual((done.returncode, done.stdout), (2, b""))
                self.assertIn(NINE.encode(), done.stderr)


if __name__ == "__main__":
    run_main(__name__)
