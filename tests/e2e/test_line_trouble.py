"""A loopback run whose line cannot be trusted is that line's ERROR, never
a FAIL that blames the cable: a socat echo killed during a run (alone and
beside another line), an RFC 2217 server that sets another speed than the
one asked for, a pseudo-terminal that nobody reads, a raw port named as an
RFC 2217 server. The tests done before stand in the report. A loopback
that failed says why after its screen, in the menu and without it, and
asks of the speed where the far end answers at another one."""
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

from another_speed import AnotherSpeedEcho
from harness import MENU, TIMEOUT, Ser2net, pty_echo, pty_pair, run_main, scratch_path, spawn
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
        self.assertIn(f"scopetest: {echo.paths[0]} is gone; the loopback ends here, its tests so far kept "
                      "(the line: ERROR)", shown, "not waiting for it to come back")
        self.assertNotIn("waiting for it", shown)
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

    def test_a_burn_in_says_it_ends_where_a_line_is_gone(self):
        # A burn-in does not wait for its line to come back: the notice says
        # what it does, and its counts until then stand.
        echo = pty_echo("lost-burn-in")
        try:
            killer = threading.Timer(1.0, echo.proc.kill)
            killer.start()
            done = run("--run", "loopback", "--baud", "115200", "--for", "1h", "--quiet", "--report", "json",
                       "--line", echo.paths[0])
            killer.join()
        finally:
            echo.proc.wait(timeout=TIMEOUT)
        self.assertEqual(done.returncode, 4, done.stderr)
        told = done.stderr.decode()
        self.assertIn(f"scopetest: {echo.paths[0]} is gone; the burn-in ends here, its counts so far kept "
                      "(the line: ERROR)\n", told)
        self.assertNotIn("waiting for it", told)
        (line,) = report_of(done)["lines"]
        self.assertEqual((line["verdict"], line["burn_in"]["ended_by"]), ("ERROR", "error"))
        self.assertGreater(line["burn_in"]["loopbacks"], 0, "its counts so far")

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


MENU_END = MENU[MENU.rindex(b"\n") + 1:]
NOBODY = r"nobody reads /dev/pts/\d+ \(what was sent waits there unread\)"
NEVER_NEGOTIATED = "the server never answered its RFC 2217 negotiation (a raw port? try tcp:HOST:PORT)"


class RawSer2net:
    """ser2net in raw mode (no telnet, no RFC 2217) on 127.0.0.1, in front of
    a socat pair whose far side nobody reads: a device server's raw port
    with nothing plugged into its serial port."""

    def __init__(self):
        self.pair = pty_pair("raw-s2n")
        try:
            self.server = Ser2net(self.pair.paths[0], "tcp")
        except AssertionError:
            self.pair.stop()
            raise
        self.port = self.server.port

    def stop(self):
        self.server.stop()
        self.pair.stop()


class NoFarEnd(unittest.TestCase):
    """Without an operator, a line with nothing at its far end is the line's
    ERROR (exit 4), said in its error; a silent far end on a line that is
    there is the cable's FAIL (exit 1), with its reason after the screen."""

    def assert_no_far_end(self, done, line, error):
        self.assertEqual(done.returncode, 4, done.stderr)
        entry = report_of(done)["lines"][0]
        self.assertEqual((entry["verdict"], entry["tests"]), ("ERROR", []), "no test stands")
        self.assertRegex(entry["error"], "^no far end during test 1: " + error + "$")
        stderr = done.stderr.decode()
        self.assertIn(f"scopetest: {line}: {entry['error']}\n", stderr)
        self.assertNotIn("failed:", stderr, "no cable FAIL told")

    def test_a_pseudo_terminal_nobody_reads(self):
        link = scratch_path("nobody")
        done = run("--run", "loopback", "--baud", "115200", "--line", f"pty:{link}", "--report", "json")
        self.assert_no_far_end(done, f"pty:{link}", NOBODY)

    def test_a_raw_port_named_as_rfc2217_and_the_same_port_over_tcp(self):
        raw = RawSer2net()
        self.addCleanup(raw.stop)
        line = f"rfc2217://127.0.0.1:{raw.port}"
        self.assert_no_far_end(run("--run", "loopback", "--baud", "115200", "--line", line, "--report", "json"),
                               line, re.escape(NEVER_NEGOTIATED))
        line = f"tcp:127.0.0.1:{raw.port}"
        done = run("--run", "loopback", "--baud", "115200", "--line", line)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stderr.decode(),
                         f"scopetest: {line}: the loopback failed\n  tests 1, 2 and 3: nothing came back\n",
                         "the server is there: a silent device is the cable's")

    def test_a_silent_line_is_a_fail_with_its_reason_after_the_screen(self):
        done = run("--run", "loopback", "--baud", "115200", "--line", "sim:silent")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr,
                         b"scopetest: sim:silent: the loopback failed\n  tests 1, 2 and 3: nothing came back\n")
        self.assertIn(b"Test 1 - FAIL\n", done.stdout)


class AnotherSpeed(unittest.TestCase):
    def test_a_far_end_at_another_speed_is_asked_of(self):
        # Its answer is garbage, and fewer bytes than were sent; a
        # pseudo-terminal counts no framing errors that would ask: the
        # reason does, and a burn-in's first failure too.
        pair = pty_pair("another-speed")
        far = AnotherSpeedEcho(pair.paths[1], 115200, 9600)
        try:
            once = run("--run", "loopback", "--baud", "115200", "--line", pair.paths[0])
            night = run("--run", "loopback", "--baud", "115200", "--line", pair.paths[0], "--repeat", "1", "--quiet")
        finally:
            far.stop()
            pair.stop()
        self.assertEqual(once.returncode, 1, once.stderr)
        told = once.stderr.decode().replace("\n    ", " ")
        for test in (1, 2, 3):
            self.assertRegex(told, rf"\n  (tests? [\d, and]*{test}[\d, and]*): first difference at byte \d+: .*, and only "
                                   r"\d+ of 514 bytes came back: most bytes differ: is the far end at another speed "
                                   r"than 115200 bps\?\n")
        self.assertRegex(night.stderr.decode().replace("\n    ", " "),
                         r"\n  test 1 \(ramp\): \d+ of 514 bytes came back.*: most bytes differ: is the far end at "
                         r"another speed than 115200 bps\?\n")


class WhyInTheMenu(unittest.TestCase):
    """The loopback screen says FAIL, as it must; its reason follows the
    screen on lines of its own, a line a test within 80 columns, and the
    next key still returns to the menu."""

    def loopback(self, line, during=None, baud="115200"):
        """The loopback screen and the reason after it, for `line`; `during`
        acts on the child once the test has begun."""
        child = spawn("--line", line, "--baud", baud)
        try:
            child.expect_exact(MENU_END)  # a new pseudo-terminal's path stands between the clear and the menu
            child.send("6")
            if during:
                during(child)
            child.expect_exact(b"Hit any [Key] to return to main menu")
            screen = child.before
            child.expect(rb"\r\nscopetest: ([^\r\n]*: the loopback failed)((\r\n  [^\r\n]*)+)\r\n")
            lines = child.match.group(2).decode().split("\r\n")[1:]
            for line in lines:
                self.assertLessEqual(len(line), 80, line)
            # A test's line and the lines it goes on to, four spaces in.
            reason = child.match.group(1).decode() + "".join(
                ("; " if not line.startswith("    ") else " ") + line.strip() for line in lines)
            child.send(" ")
            child.expect_exact(MENU_END)
            child.send("q")
            child.expect(pexpect.EOF)
        finally:
            child.close(force=True)
        return screen.decode(errors="replace"), reason

    def test_what_came_back_and_why(self):
        cases = [  # line, the reason after "LINE: the loopback failed; ", its lines joined
            ("sim:silent", r"tests 1, 2 and 3: nothing came back"),
            ("sim:wire?flip=0.01&seed=5", r"test 1: first difference at byte \d+: sent [0-9A-F]{2}, came back "
                                          r"[0-9A-F]{2}( \(\d+ bytes differ\))?; test 2: .*"),
            ("sim:wire?drop=0.01&seed=5", r"test 1: first difference at byte \d+: .*, and only 5\d\d of 514 "
                                          r"bytes came back; .*"),
            ("pty", r"tests 1, 2 and 3: nothing came back: " + NOBODY),
        ]
        for line, reason in cases:
            with self.subTest(line=line):
                screen, told = self.loopback(line)
                self.assertIn("100% - FAIL", screen)
                self.assertNotIn("scopetest:", screen.split("Test Started")[-1], "the screen says FAIL and no more")
                self.assertRegex(told, f"^{re.escape(line)}: the loopback failed; {reason}$")

    def test_a_line_gone_during_the_loopback(self):
        echo = pty_echo("why-lost")

        def kill_echo(child):
            child.expect_exact(b"33%")  # test 1 judged, test 2 on its way
            echo.proc.kill()
            echo.proc.wait(timeout=TIMEOUT)

        screen, told = self.loopback(echo.paths[0], kill_echo, baud="9600")
        self.assertIn("* Test 1 - PASS", screen)
        self.assertIn("* Test 3 - FAIL", screen)
        self.assertRegex(told, rf"^{re.escape(echo.paths[0])}: the loopback failed; tests? 2.*: .*the line was gone "
                               r"during the test$")
        self.assertNotIn("test 1", told)


if __name__ == "__main__":
    run_main(__name__)
