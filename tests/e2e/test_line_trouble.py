"""A loopback run whose line cannot be trusted is that line's ERROR, never
a FAIL that blames the cable: a socat echo killed during a run (alone and
beside another line), and an RFC 2217 server that sets another speed than
the one asked for. The tests done before stand in the report."""
import json
import os
import re
import socket
import threading
import time
import unittest

import jsonschema
import junitparser
import pexpect

from harness import TIMEOUT, pty_echo, run_main, scratch_path, spawn
from test_report import SCHEMA, report_of, run

IAC, SB, SE, DO, DONT, WILL, WONT = 255, 250, 240, 253, 254, 251, 252
COM_PORT_OPTION = 44
LOST = re.compile(r"line lost during test (\d), after (\d+) bytes sent and (\d+) received")


def report_at(path):
    """The document in a report file, validated against the schema."""
    with open(path) as f:
        document = json.load(f)
    jsonschema.validate(document, SCHEMA)
    return document


class LostLine(unittest.TestCase):
    def test_a_line_lost_during_a_test_is_an_error_after_the_tests_before(self):
        echo = pty_echo("lost-echo")
        report, junit = scratch_path("lost-report.json"), scratch_path("lost-report.xml")
        child = spawn("--run", "loopback", "--line", echo.paths[0], "--baud", "9600", "--report", report,
                      "--report", f"junit:{junit}")
        try:
            child.expect_exact(b"33%")  # test 1 judged, test 2 on its way
            echo.proc.kill()
            echo.proc.wait(timeout=TIMEOUT)
            child.expect(pexpect.EOF)
        finally:
            child.close(force=True)
        self.assertEqual(child.exitstatus, 4)
        shown = child.before.decode(errors="replace")
        self.assertIn(f"scopetest: {echo.paths[0]}: line lost during test 2", shown)
        doc = report_at(report)
        self.assertEqual(doc["verdict"], "ERROR")
        line = doc["lines"][0]
        self.assertEqual(line["verdict"], "ERROR")
        self.assertEqual([(t["test"], t["verdict"]) for t in line["tests"]], [(1, "PASS")], "test 1 stands")
        lost = LOST.fullmatch(line["error"])
        self.assertIsNotNone(lost, line["error"])
        self.assertEqual(lost.group(1), "2")
        self.assertLessEqual(int(lost.group(3)), int(lost.group(2)), "an echo gives back at most what went")
        self.assertLessEqual(int(lost.group(2)), 514, "bytes of test 2's frame, not of the run")

        (suite,) = junitparser.JUnitXml.fromfile(junit)
        self.assertEqual((suite.tests, suite.failures, suite.errors), (3, 0, 2))
        passed, *not_run = suite
        self.assertEqual((passed.name, passed.is_passed), ("test 1 ramp", True))
        self.assertEqual([case.name for case in not_run], ["test 2 random", "test 3 random 0x00/0xFF"])
        for case in not_run:
            (error,) = case.result
            self.assertIsInstance(error, junitparser.Error)
            self.assertEqual((error.message, error.text), (line["error"], line["error"] + "\n"))

    def test_with_several_lines_only_the_lost_one_is_an_error(self):
        echo = pty_echo("lost-beside")
        try:
            killer = threading.Timer(0.5, echo.proc.kill)
            killer.start()
            done = run("--run", "loopback", "--baud", "9600", "--quiet", "--report", "json",
                       "--line", echo.paths[0], "--line", "sim:wire")
            killer.join()
        finally:
            echo.proc.wait(timeout=TIMEOUT)
        self.assertEqual(done.returncode, 4)
        doc = report_of(done)
        lost, wire = doc["lines"]
        self.assertEqual(lost["verdict"], "ERROR")
        self.assertRegex(lost["error"], LOST)
        self.assertEqual(LOST.fullmatch(lost["error"]).group(1), "1")
        self.assertEqual(lost["tests"], [])
        self.assertEqual((wire["verdict"], wire["error"]), ("PASS", None))
        self.assertEqual(doc["verdict"], "ERROR")


class StubbornServer:
    """An RFC 2217 server on 127.0.0.1 that echoes data and answers every
    format command with the value it was sent, but for the speed, which it
    always says is 9600."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(TIMEOUT)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            self._talk(conn)

    def _talk(self, conn):
        state, sub = "data", bytearray()
        while True:
            try:
                got = conn.recv(4096)
            except OSError:
                return
            if not got:
                return
            out = bytearray()
            for b in got:
                if state == "data":
                    if b == IAC:
                        state = "iac"
                    else:
                        out.append(b)
                elif state == "iac":
                    if b == IAC:
                        out += bytes([IAC, IAC])
                        state = "data"
                    elif b == SB:
                        state, sub = "sub", bytearray()
                    elif b in (DO, DONT, WILL, WONT):
                        state = "verb"
                    else:
                        state = "data"
                elif state == "verb":
                    state = "data"  # offers go unanswered: the client asks nothing of them
                elif state == "sub":
                    if b == IAC:
                        state = "sub-iac"
                    else:
                        sub.append(b)
                elif state == "sub-iac":
                    state = "data"
                    if b == SE and len(sub) >= 2 and sub[0] == COM_PORT_OPTION:
                        command, value = sub[1], bytes(sub[2:])
                        if command == 1:
                            value = (9600).to_bytes(4, "big")
                        out += bytes([IAC, SB, COM_PORT_OPTION, command + 100]) + value + bytes([IAC, SE])
            try:
                conn.sendall(out)
            except OSError:
                return

    def stop(self):
        self.listener.close()


class RefusedSetting(unittest.TestCase):
    def test_a_server_that_sets_another_speed_ends_the_run_as_an_error(self):
        server = StubbornServer()
        self.addCleanup(server.stop)
        line = f"rfc2217://127.0.0.1:{server.port}"
        log = scratch_path("stubborn.log")
        started = time.monotonic()
        done = run("--run", "loopback", "--line", line, "--baud", "19200", "--report", "json", "--log", log)
        self.assertEqual(done.returncode, 4)
        self.assertLess(time.monotonic() - started, TIMEOUT, "ended at the answer, not after three tests")
        refused = f"{line}: the device kept 9600 bps (asked 19200 bps)"
        self.assertIn(f"scopetest: {refused}", done.stderr.decode())
        entry = report_of(done)["lines"][0]
        self.assertEqual(entry["verdict"], "ERROR")
        self.assertEqual(entry["error"], f"setting refused during test 1: {refused}")
        with open(log) as f:
            self.assertRegex(f.read(), r"(?m)^# \d+\.\d{6} " + re.escape(refused) + "$")
        os.unlink(log)


if __name__ == "__main__":
    run_main(__name__)
