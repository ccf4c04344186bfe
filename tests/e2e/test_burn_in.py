"""Burn-ins: the loopback again and again (--repeat, --for), the running
counts in the report (schema version 2) and the summary rows, the bit error
rate against the faults a simulated wire injects, --stop-on-fail, a signal
that ends a burn-in, which still writes its report, and the checkpoints of
its counts that a report in a file is while the burn-in runs."""
import json
import math
import os
import re
import select
import signal
import subprocess
import time
import unittest

import jsonschema
import junitparser

from far_ends import FarEnd, listener, tcp_opener
from harness import SCOPETEST, TIMEOUT, run_main, scratch_path
from test_report import SCHEMA, check_junit_shape, runs_of

FRAME = 514


def run(*args):
    return subprocess.run([SCOPETEST, "--run", "loopback", "--baud", "115200", *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)


def document_of(text):
    """The one JSON document, validated against the schema: a burn-in's is version 2."""
    lines = text.decode().splitlines()
    if len(lines) != 1:
        raise AssertionError(f"not one document: {text[:200]!r}")
    document = json.loads(lines[0])
    jsonschema.validate(document, SCHEMA)
    return document


def summary_of(text):
    """The summary's rows by line, each a dict by column, the columns being
    two or more spaces apart. A name too long for its column stands on a
    line of its own above its row, whose name is left blank; a line's error
    is on lines of its own below its row, two spaces in, under "error"."""
    lines = text.decode().replace("\r\n", "\n").split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("line  "))  # after any screen
    rows = [line for line in lines[start:] if line and not line.startswith("scopetest: ")]
    header = re.split(r"  +", rows[0])
    table, name, last = {}, None, None
    for row in rows[1:]:
        if re.match(r"  \S", row):
            entry = table[last]
            entry["error"] = (entry["error"] + " " if "error" in entry else "") + row[2:]
            continue
        cells = re.split(r"  +", row.strip())
        if not row.startswith(" ") and len(cells) == 1:
            name = cells[0]
            continue
        if row.startswith(" "):
            cells = [name, *cells]
        table[cells[0]] = dict(zip(header, cells))
        last = cells[0]
    return table


def widest_of(text):
    """The widest line of the summary, from its heading on."""
    lines = text.decode().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("line  "))
    return max(len(line) for line in lines[start:] if not line.startswith("scopetest: "))


class Counts(unittest.TestCase):
    def test_repeat_counts_every_frame(self):
        done = run("--line", "sim:wire", "--repeat", "4", "--report", "json")
        self.assertEqual(done.returncode, 0, done.stderr)
        doc = document_of(done.stdout)
        self.assertEqual((doc["schema_version"], doc["signal"], doc["verdict"]), (2, None, "PASS"))
        (entry,) = doc["lines"]
        self.assertEqual((entry["verdict"], entry["tests"]), ("PASS", []))
        b = entry["burn_in"]
        self.assertEqual((b["repeat"], b["for_s"], b["stop_on_fail"], b["ended_by"]), (4, None, False, "repeat"))
        self.assertEqual((b["loopbacks"], b["frames_passed"], b["frames_failed"]), (4, 12, 0))
        self.assertEqual((b["bytes_sent"], b["bytes_received"], b["bits_compared"]), (12 * FRAME, 12 * FRAME,
                                                                                      12 * FRAME * 8))
        self.assertEqual((b["bytes_differing"], b["bits_differing"], b["bytes_missing"], b["bytes_extra"]),
                         (0, 0, 0, 0))
        self.assertEqual(b["bit_error_rate"], 0)
        self.assertEqual((b["first_failure"], b["last_failure"], b["first_failed_frame"]), (None, None, None))
        self.assertEqual(done.stderr.count(b"Test Started: "), 4, "each loopback shows its screen")
        row = summary_of(done.stderr)["sim:wire"]
        self.assertEqual((row["verdict"], row["loopbacks"], row["failed"], row["bit error rate"], row["slips"],
                          row["first failure"]), ("PASS", "4", "0", "0", "0", "-"))

    def test_a_silent_line_misses_every_byte_and_compares_no_bit(self):
        done = run("--line", "sim:silent", "--repeat", "1", "--report", "json", "--quiet")
        self.assertEqual(done.returncode, 1)
        self.assertEqual([line for line in done.stderr.decode().splitlines() if "first failed frame" not in line
                          and not line.startswith("  ")], [], "--quiet drops the summary too")
        b = document_of(done.stdout)["lines"][0]["burn_in"]
        self.assertEqual((b["frames_failed"], b["bytes_missing"], b["bytes_received"], b["bits_compared"]),
                         (3, 3 * FRAME, 0, 0))
        self.assertIsNone(b["bit_error_rate"], "no rate over no bits")
        failed = b["first_failed_frame"]
        self.assertEqual((failed["loopback"], failed["test"], failed["silence_limit_reached"], failed["crc_matched"]),
                         (1, 1, True, False))
        self.assertLessEqual(b["first_failure"], b["last_failure"])

    def test_the_bit_error_rate_is_the_injected_one(self):
        # One bit of a byte flipped with probability P per byte: P/8 per bit
        # compared. The count of flipped bytes is binomial over the bytes that
        # came back; the measured count must be within 5 standard deviations.
        # Where most bytes have a bit flipped, lining the answers up would
        # find slips that did not happen: they are compared by position.
        for p, limit in ((0.01, ["--for", "8s"]), (0.7, ["--repeat", "20"]), (1, ["--repeat", "5"])):
            with self.subTest(flip=p):
                self.check_bit_error_rate(p, limit)

    def check_bit_error_rate(self, p, limit):
        done = run("--line", f"sim:wire?flip={p}&seed=11", *limit, "--report", "json", "--quiet")
        self.assertEqual(done.returncode, 1, done.stderr)
        b = document_of(done.stdout)["lines"][0]["burn_in"]
        n = b["bytes_received"]
        self.assertGreater(n, 7000, "enough bytes for the bound to mean something")
        self.assertEqual((b["bytes_missing"], b["bytes_extra"]), (0, 0), "a flip neither drops nor adds")
        self.assertEqual(b["bits_differing"], b["bytes_differing"], "one bit per flipped byte")
        self.assertEqual(b["bits_compared"], 8 * n)
        expected, sigma = n * p, math.sqrt(n * p * (1 - p))
        self.assertLessEqual(abs(b["bits_differing"] - expected), 5 * sigma,
                             f"{b['bits_differing']} bits differing, {expected:.0f} +- {sigma:.0f} expected")
        self.assertAlmostEqual(b["bit_error_rate"], b["bits_differing"] / b["bits_compared"])
        self.assertLessEqual(abs(b["bit_error_rate"] - p / 8), 5 * sigma / (8 * n) + 1e-12)
        print(f"\nbit error rate {b['bit_error_rate']:.4e} over {b['bits_compared']} bits; injected {p / 8:.4e} "
              f"(+- {sigma / (8 * n):.1e})")
        self.assertGreater(b["frames_failed"], 0)
        self.assertLessEqual(b["first_failure"], b["last_failure"])

    def test_a_lost_byte_is_a_slip_not_bit_errors(self):
        # Each answer is lined up with its frame again after a byte lost on
        # the way: no bit differs, and the bytes missing are binomial over
        # the bytes sent, within 3 standard deviations. Each frame with a
        # lost byte waits for the silence limit.
        p = 0.005
        done = run("--line", f"sim:wire?drop={p}&seed=3", "--repeat", "10", "--report", "json", "--quiet")
        self.assertEqual(done.returncode, 1, done.stderr)
        b = document_of(done.stdout)["lines"][0]["burn_in"]
        n = b["bytes_sent"]
        expected, sigma = n * p, math.sqrt(n * p * (1 - p))
        self.assertEqual((b["bits_differing"], b["bytes_differing"], b["bit_error_rate"]), (0, 0, 0))
        self.assertLessEqual(abs(b["bytes_missing"] - expected), 3 * sigma,
                             f"{b['bytes_missing']} bytes missing, {expected:.0f} +- {sigma:.0f} expected")
        self.assertEqual(b["bytes_extra"], 0, "a lost byte adds none")
        self.assertEqual(b["bytes_compared"], b["bytes_received"])
        self.assertEqual(b["frames_cut_short"], b["frames_failed"], "a short answer waits for the silence limit")
        failed = b["first_failed_frame"]
        self.assertEqual(failed["bits_differing"], 0)
        self.assertEqual(failed["alignment"].count("-"), failed["bytes_missing"])
        print(f"\n{b['bytes_missing']} bytes missing of {n}; {expected:.1f} +- {sigma:.1f} expected")

    def test_a_stall_past_the_silence_limit_cuts_frames_short(self):
        # A far end that stalls past the silence limit cuts an answer short:
        # the bytes that did not come are missing, not differing, and the
        # frame is counted apart; its late bytes come first in the answers
        # after, and are extra there. The stall is far past the limit: its
        # first comes at byte 137 of the ramp, and at 300 ms it ended only
        # 17 ms after the limit's last poll, which a wake-up that late on a
        # loaded machine saw as the answer going on.
        done = run("--line", "sim:wire?stall=1000&seed=1", "--repeat", "2", "--report", "json", "--quiet")
        self.assertEqual(done.returncode, 1, done.stderr)
        b = document_of(done.stdout)["lines"][0]["burn_in"]
        self.assertGreater(b["frames_cut_short"], 0)
        self.assertGreater(b["bytes_extra"], 0, "the late bytes")
        failed = b["first_failed_frame"]
        self.assertTrue(failed["silence_limit_reached"])
        taken = failed["bytes_received"]
        self.assertEqual(failed["alignment"], "=" * taken + "-" * (FRAME - taken))
        self.assertEqual((failed["bits_differing"], failed["bytes_missing"]), (0, FRAME - taken))
        print(f"\n{b['frames_cut_short']} of {b['frames_failed']} failed frames cut short, "
              f"{b['bytes_missing']} bytes missing, {b['bytes_extra']} extra, bit error rate {b['bit_error_rate']}")

    def test_a_stall_of_any_length_compares_no_late_byte(self):
        # A far end that stalls once in every frame, for 300 ms to 3 s: the
        # tails it held back come late, first in the answers after, and
        # the answers wait behind them; at 3 s its 4 KiB buffer fills and
        # loses what is sent meanwhile. Each byte taken back is the frame's
        # own, as sent, or late (extra): no bit differs, however the real
        # time falls. The runs are in real time, so they run side by side.
        cases = [(300, 1), (300, 2), (1000, 1), (1000, 3), (3000, 2), (3000, 4)]  # stall in ms, seed
        runs = {case: subprocess.Popen([SCOPETEST, "--run", "loopback", "--baud", "115200", "--line",
                                        f"sim:wire?stall={case[0]}&seed={case[1]}", "--repeat", "8", "--report",
                                        "json", "--quiet"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE) for case in cases}
        for (stall, seed), p in runs.items():
            with self.subTest(stall=stall, seed=seed):
                out, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, 1, err)
                b = document_of(out)["lines"][0]["burn_in"]
                self.assertEqual((b["bits_differing"], b["bytes_differing"], b["bit_error_rate"]), (0, 0, 0))
                self.assertGreater(b["frames_cut_short"], 0)
                self.assertGreater(b["bytes_extra"], 0, "the late bytes")
                self.assertEqual(b["bytes_compared"] + b["bytes_missing"], b["bytes_sent"])
                print(f"\nstall {stall} ms, seed {seed}: {b['frames_cut_short']} of {b['frames_failed']} failed frames "
                      f"cut short, {b['bytes_compared']} bytes compared, {b['bytes_missing']} missing, "
                      f"{b['bytes_extra']} extra")

    def test_the_first_limit_that_comes_ends_it(self):
        cases = [  # arguments, ended by
            (["--for", "2s"], "duration"),
            (["--repeat", "3", "--for", "1h"], "repeat"),
            (["--repeat", "100000", "--for", "1s"], "duration"),
        ]
        for args, ended_by in cases:
            with self.subTest(args=args):
                done = run("--line", "sim:wire", *args, "--report", "json", "--quiet")
                self.assertEqual(done.returncode, 0, done.stderr)
                b = document_of(done.stdout)["lines"][0]["burn_in"]
                self.assertEqual(b["ended_by"], ended_by)
                if ended_by == "duration":
                    self.assertGreaterEqual(b["elapsed_s"], b["for_s"])
                    self.assertGreater(b["loopbacks"], 0)
                else:
                    self.assertEqual(b["loopbacks"], 3)

    def test_stop_on_fail_ends_at_the_first_failed_frame(self):
        # About one frame in five has a flipped bit: the first failure comes
        # after some passes (which, the seed decides).
        log = scratch_path("stop-on-fail.log")
        done = run("--line", "sim:wire?flip=0.0005&seed=5", "--repeat", "100", "--stop-on-fail", "--report", "json",
                   "--quiet", "--log", log)
        self.assertEqual(done.returncode, 1, done.stderr)
        b = document_of(done.stdout)["lines"][0]["burn_in"]
        self.assertEqual((b["ended_by"], b["frames_failed"], b["stop_on_fail"]), ("failure", 1, True))
        self.assertGreater(b["frames_passed"], 0)
        frames = b["frames_passed"] + 1
        self.assertEqual(b["loopbacks"], frames // 3)
        self.assertEqual(b["first_failed_frame"]["test"], (frames - 1) % 3 + 1)
        self.assertEqual(b["first_failed_frame"]["loopback"], (frames - 1) // 3 + 1)
        with open(log) as f:
            sent = sum(len(line.split()) - 2 for line in f if not line.startswith("#") and " > " in line)
        self.assertEqual(sent, frames * FRAME, "not a byte of the next frame went out")


class Racks(unittest.TestCase):
    def test_a_row_per_line_with_its_counts(self):
        missing = scratch_path("missing-tty")
        args = ["--line", "sim:wire", "--line", "sim:silent", "--line", missing, "--repeat", "2"]
        done = run(*args)
        self.assertEqual(done.returncode, 5, "a line that failed, and one that could not be opened")
        rows = summary_of(done.stdout)
        self.assertEqual((rows["sim:wire"]["verdict"], rows["sim:wire"]["loopbacks"], rows["sim:wire"]["failed"],
                          rows["sim:wire"]["slips"]), ("PASS", "2", "0", "0"))
        self.assertEqual((rows["sim:silent"]["verdict"], rows["sim:silent"]["failed"], rows["sim:silent"]["slips"],
                          rows["sim:silent"]["bit error rate"]), ("FAIL", "6", f"-{6 * FRAME} +0", "-"))
        self.assertEqual((rows[missing]["verdict"], rows[missing]["loopbacks"]), ("ERROR", "-"))
        self.assertIn("No such file or directory", rows[missing]["error"])
        doc = document_of(run(*args, "--report", "json", "--quiet").stdout)
        self.assertEqual([e["verdict"] for e in doc["lines"]], ["PASS", "FAIL", "ERROR"])
        self.assertEqual(doc["lines"][1]["burn_in"]["bytes_missing"], 6 * FRAME)
        self.assertNotIn("burn_in", doc["lines"][2])

    def test_the_summary_fits_80_columns(self):
        # A name too long for its column (a by-id link, here one that is not
        # there) stands above its row, and its error below it; the counts a
        # person reads are there, the others in the reports.
        long_name = scratch_path("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")
        lines = ["sim:wire", "sim:wire?flip=0.001&seed=7", "sim:wire?drop=0.002&seed=3", long_name]
        done = run(*[a for line in lines for a in ("--line", line)], "--repeat", "2", "--report", "json")
        self.assertEqual(done.returncode, 5, done.stderr)
        self.assertLessEqual(widest_of(done.stderr), 80, done.stderr.decode())
        rows = summary_of(done.stderr)
        self.assertEqual(set(rows), set(lines))
        self.assertEqual(list(rows["sim:wire"]), ["line", "verdict", "loopbacks", "failed", "bit error rate",
                                                   "slips", "first failure"])
        doc = document_of(done.stdout)
        for entry in doc["lines"][:3]:
            row, b = rows[entry["line"]], entry["burn_in"]
            slips = "0" if b["bytes_missing"] + b["bytes_extra"] == 0 else f"-{b['bytes_missing']} +{b['bytes_extra']}"
            self.assertEqual((row["verdict"], row["loopbacks"], row["failed"], row["slips"]),
                             (entry["verdict"], str(b["loopbacks"]), str(b["frames_failed"]), slips))
        self.assertEqual(rows["sim:wire?drop=0.002&seed=3"]["bit error rate"], "0", "a lost byte is a slip")
        self.assertEqual(rows[long_name]["verdict"], "ERROR")
        self.assertIn("No such file or directory", rows[long_name]["error"])
        print("\n" + done.stderr.decode()[done.stderr.decode().index("line  "):])

    def test_junit_has_a_summary_case_per_line(self):
        # One case per line however long the burn-in: its failure is the
        # first failed frame, its counts are in system-out and properties.
        missing = scratch_path("junit-missing-tty")
        path = scratch_path("burn-in.xml")
        done = run("--line", "sim:wire", "--line", "sim:wire?flip=0.01&seed=7", "--line", missing, "--repeat", "3",
                   "--report", "json", "--report", f"junit:{path}", "--quiet")
        self.assertEqual(done.returncode, 5, done.stderr)
        doc = document_of(done.stdout)
        check_junit_shape(self, path)
        xml = junitparser.JUnitXml.fromfile(path)
        self.assertEqual((xml.tests, xml.failures, xml.errors), (3, 1, 1))
        wire, faulty, absent = list(xml)
        for suite, entry in ((wire, doc["lines"][0]), (faulty, doc["lines"][1])):
            (case,) = suite
            self.assertEqual((case.classname, case.name), (entry["line"] + ".loopback", "burn-in"))
            self.assertAlmostEqual(case.time, entry["burn_in"]["elapsed_s"], places=3)
            properties = {p.name: p.value for p in suite.properties()}
            self.assertEqual(properties["bits_compared"], str(entry["burn_in"]["bits_compared"]))
            self.assertIn(f"frames_failed {entry['burn_in']['frames_failed']}", case.system_out)
        (case,) = wire
        self.assertTrue(case.is_passed)
        (case,) = faulty
        (failure,) = case.result
        first = doc["lines"][1]["burn_in"]["first_failed_frame"]
        self.assertIsInstance(failure, junitparser.Failure)
        self.assertTrue(failure.message.startswith("9 of 9 frames failed, bit error rate "), failure.message)
        self.assertIn(f"first difference at byte {first['first_difference']}, CRC not matched", failure.message)
        self.assertEqual(failure.text.split("\n")[:2], [failure.message, "first failed frame: loopback 1, test 1 ramp, "
                                                        f"at {first['at']}"])
        (case,) = absent
        self.assertEqual(case.name, "burn-in")
        self.assertIsInstance(case.result[0], junitparser.Error)

    def test_a_lost_byte_is_named_in_the_failure_beside_the_bit_error_rate(self):
        # A drop is no bit error: the failure says the bytes lost, not only a
        # rate of 0 and the bytes that differ by position.
        path = scratch_path("drops.xml")
        done = run("--line", "sim:wire?drop=0.002&seed=3", "--repeat", "4", "--report", "json",
                   "--report", f"junit:{path}", "--quiet")
        self.assertEqual(done.returncode, 1, done.stderr)
        b = document_of(done.stdout)["lines"][0]["burn_in"]
        self.assertGreater(b["bytes_missing"], 0)
        (case,) = list(junitparser.JUnitXml.fromfile(path))[0]
        (failure,) = case.result
        self.assertRegex(failure.message, rf"^\d+ of \d+ frames failed, bit error rate 0\.00e\+00 over \d+ bits, "
                                          rf"{b['bytes_missing']} bytes missing, {b['bytes_extra']} extra; first: ")
        first = b["first_failed_frame"]
        self.assertIn(f"lined up with the frame: {first['bytes_missing']} byte{'s' if first['bytes_missing'] != 1 else ''}"
                      f" missing, {first['bytes_extra']} extra, bits differing {first['bits_differing']} of "
                      f"{first['bits_compared']}\n", failure.text)


def wait_for_output(stream, text, deadline=TIMEOUT):
    """Reads the stream until `text` has shown; returns what was read."""
    seen = b""
    end = time.monotonic() + deadline
    while text not in seen and time.monotonic() < end:
        ready, _, _ = select.select([stream], [], [], 0.1)
        if ready:
            seen += os.read(stream.fileno(), 65536)
    if text not in seen:
        raise AssertionError(f"{text!r} did not show")
    return seen


class Signals(unittest.TestCase):
    def test_a_signal_ends_a_burn_in_with_its_report(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            for lines in (["sim:wire"], ["sim:wire", "sim:silent", "sim:wire"]):
                with self.subTest(signal=sig.name, lines=len(lines)):
                    path = scratch_path(f"signal-{sig.name}-{len(lines)}.json")
                    args = [a for line in lines for a in ("--line", line)]
                    page = path[:-len(".json")] + ".html"
                    p = subprocess.Popen([SCOPETEST, "--run", "loopback", "--baud", "115200", "--for", "1h", *args,
                                          "--report", path, "--report", "html:" + page], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    try:
                        if len(lines) == 1:
                            wait_for_output(p.stdout, b"Test Finished: ")  # a loopback was done
                        else:
                            end = time.monotonic() + TIMEOUT
                            while len(runs_of(p.pid)) < len(lines) and time.monotonic() < end:
                                time.sleep(0.02)
                        p.send_signal(sig)
                        out, _ = p.communicate(timeout=TIMEOUT)
                    finally:
                        p.kill()
                        p.wait()
                    self.assertEqual(p.returncode, 128 + sig)
                    with open(path) as f:
                        doc = document_of(f.read().encode())
                    self.assertEqual(doc["signal"], sig.name)
                    # Its top says it was cut short, unless a line's FAIL says more.
                    failed = any(e["verdict"] == "FAIL" for e in doc["lines"])
                    self.assertEqual(doc["verdict"], "FAIL" if failed else "INTERRUPTED")
                    self.assertEqual([e["line"] for e in doc["lines"]], lines)
                    for e in doc["lines"]:
                        b = e["burn_in"]
                        self.assertEqual(b["ended_by"], "signal")
                        judged = (b["frames_passed"] + b["frames_failed"]) * FRAME
                        self.assertIn(b["bytes_sent"] - judged, range(FRAME + 1),
                                      "the frames judged, and the one under way as far as it came")
                    if len(lines) == 1:
                        self.assertGreater(doc["lines"][0]["burn_in"]["loopbacks"], 0)
                        self.assertEqual(doc["lines"][0]["verdict"], "PASS", "what it did until then")
                    with open(page) as f:
                        self.assertIn(f", cut short by {sig.name} at <time ", f.read(), "the page's top says so")
                    rows = summary_of(out)
                    self.assertEqual(set(rows), set(lines))
                    self.assertLessEqual(widest_of(out), 80)


class SlowFarEnd(unittest.TestCase):
    """A far end that answers each byte 100 ms after the one before: the
    loopback's silence limit never comes, and a test takes 51 s. The burn-in
    keeps its own time all the same."""

    def start(self, *args):
        server = listener()
        self.addCleanup(server.close)
        far = FarEnd("drip", tcp_opener(server), silence=0.1)
        self.addCleanup(far.stop)
        line = f"tcp:127.0.0.1:{server.getsockname()[1]}"
        p = subprocess.Popen([SCOPETEST, "--run", "loopback", "--baud", "115200", "--line", line, "--quiet", *args],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(p.wait)
        self.addCleanup(p.kill)
        return p, far

    def test_for_ends_the_test_under_way_at_its_time(self):
        p, _ = self.start("--for", "3s", "--report", "json")
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, err)
        b = document_of(out)["lines"][0]["burn_in"]
        self.assertEqual((b["ended_by"], b["loopbacks"], b["frames_passed"], b["frames_failed"]),
                         ("duration", 0, 0, 0))
        self.assertEqual((b["frames_cut_short"], b["bytes_sent"]), (1, FRAME))
        self.assertLess(b["elapsed_s"], 4, "its own time, not the frame's 51 s")
        self.assertGreater(b["bytes_received"], 10)
        self.assertEqual(b["bytes_compared"], b["bytes_received"])
        self.assertEqual(b["bytes_missing"], 0, "what had not come back yet is not missing")

    def test_a_signal_s_report_holds_the_test_under_way(self):
        path = scratch_path("slow-far-end.json")
        p, far = self.start("--for", "1h", "--report", path)
        end = time.monotonic() + TIMEOUT
        while far.written < 10 and time.monotonic() < end:
            time.sleep(0.05)
        p.send_signal(signal.SIGINT)
        p.communicate(timeout=TIMEOUT)
        self.assertEqual(p.returncode, 128 + signal.SIGINT)
        with open(path) as f:
            b = document_of(f.read().encode())["lines"][0]["burn_in"]
        self.assertEqual((b["ended_by"], b["frames_cut_short"], b["bytes_sent"]), ("signal", 1, FRAME))
        self.assertGreaterEqual(b["bytes_received"], 9, "what came back of the test under way")


def checkpoint_in(path, before, deadline=60):
    """The report at `path` once it is no longer `before`: a checkpoint."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        with open(path) as f:
            text = f.read()
        if text != before:
            return text
        time.sleep(0.2)
    raise AssertionError(f"{path} still holds what it held before")


class Checkpoints(unittest.TestCase):
    def test_a_report_in_a_file_is_renamed_into_place_while_the_run_goes_on(self):
        # A single line and a rack at once, each over last night's reports.
        single, rack, rack_xml = (scratch_path(n) for n in ("single.json", "rack.json", "rack.xml"))
        before = "last night's report\n"
        for path in (single, rack, rack_xml):
            with open(path, "w") as f:
                f.write(before)
        common = [SCOPETEST, "--run", "loopback", "--baud", "115200", "--for", "1h", "--quiet"]
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        one = subprocess.Popen([*common, "--line", "sim:wire", "--report", single], **quiet)
        many = subprocess.Popen([*common, "--line", "sim:wire", "--line", "sim:wire?flip=0.01&seed=3",
                                 "--report", rack, "--report", f"junit:{rack_xml}"], **quiet)
        try:
            doc = document_of(checkpoint_in(single, before).encode())
            self.assertEqual((doc["running"], doc["signal"]), (True, None))
            b = doc["lines"][0]["burn_in"]
            self.assertEqual(b["ended_by"], "running")
            self.assertGreaterEqual(b["elapsed_s"], 20)
            self.assertGreater(b["loopbacks"], 0)
            self.assertEqual(b["bytes_sent"], (b["frames_passed"] + b["frames_failed"]) * FRAME, "at a frame's end")
            one.kill()  # as an OOM kill would
            one.wait()
            with open(single) as f:
                self.assertEqual(document_of(f.read().encode()), doc, "the checkpoint stands")

            doc = document_of(checkpoint_in(rack, before).encode())
            self.assertTrue(doc["running"])
            self.assertEqual([e["burn_in"]["ended_by"] for e in doc["lines"]], ["running", "running"])
            self.assertGreater(doc["lines"][1]["burn_in"]["frames_failed"], 0)
            rack_checkpoint = doc
            checkpoint_in(rack_xml, before)
            self.assertEqual(junitparser.JUnitXml.fromfile(rack_xml).tests, 2)
            many.kill()  # the whole rack, as an OOM kill would
            many.wait()
            with open(rack) as f:
                self.assertEqual(document_of(f.read().encode()), rack_checkpoint, "the rack's checkpoint stands")
        finally:
            for p in (one, many):
                p.kill()
                p.wait()


if __name__ == "__main__":
    run_main(__name__)
