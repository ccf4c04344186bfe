"""A listen-only monitor (--monitor) on a bus others talk on: a far end on
a pseudo-terminal plays a bus of known content, requests and answers with
their silences, a bad CRC, a request nobody answers and an exception; the
monitor shows each frame, counts each exactly, writes not one byte to the
line, and reports in JSON by the schema."""
import json
import os
import re
import select
import subprocess
import time
import unittest

import jsonschema

from harness import SCOPETEST, TIMEOUT, pty_pair, run_main, scratch_path, with_crc
from test_capture import tshark
from test_report import SCHEMA


READ = with_crc(bytes.fromhex("01 03 00 00 00 02"))
ANSWER = with_crc(bytes.fromhex("01 03 04 00 01 00 02"))
# (silence before it in seconds, the frame): silences far from the line's
# timing limits, so that the counts do not depend on a loaded machine.
BUS = [(0.2, READ), (0.03, ANSWER),
       (0.2, READ), (0.03, with_crc(bytes.fromhex("01 83 02"))),
       (0.2, with_crc(bytes.fromhex("02 03 00 00 00 01"))),
       (1.5, READ), (0.03, ANSWER[:-1] + bytes([ANSWER[-1] ^ 0x40])),
       (0.2, READ), (0.03, ANSWER)]


class Monitor(unittest.TestCase):
    def test_a_bus_of_known_content_counted_exactly_and_nothing_sent(self):
        pair = pty_pair("monitor")
        self.addCleanup(pair.stop)
        report, capture = scratch_path("monitor.json"), scratch_path("monitor.pcapng")
        program = subprocess.Popen([SCOPETEST, "--monitor", "--line", pair.paths[0], "--for", "4s", "--report",
                                    report, "--capture", capture], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        far = os.open(pair.paths[1], os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, far)
        time.sleep(0.3)  # the monitor opens its line
        for silence, frame in BUS:
            time.sleep(silence)
            os.write(far, frame)
        out, err = program.communicate(timeout=TIMEOUT)
        self.assertEqual(program.returncode, 0, err)
        ready, _, _ = select.select([far], [], [], 0.2)
        self.assertEqual(ready, [], "the monitor wrote not one byte to the line")

        kinds = [line.split()[1] for line in out.splitlines() if line[:12].strip().replace(".", "").isdigit()]
        self.assertEqual(kinds, ["request", "answer", "request", "exception", "request", "request", "bad",
                                 "request", "answer"])
        with open(report) as f:
            document = json.load(f)
        jsonschema.validate(document, SCHEMA)
        monitor = document["monitor"]
        self.assertEqual((monitor["frames"], monitor["crc_errors"], monitor["long_pauses"], monitor["short_gaps"]),
                         (9, 1, 0, 0))
        units = {u["unit"]: u for u in monitor["units"]}
        one, two = units[1], units[2]
        self.assertEqual((one["requests"], one["answers"], one["exceptions"], one["crc_errors"], one["unanswered"]),
                         (4, 3, {"2": 1}, 1, 1), "the read answered badly is unanswered")
        self.assertEqual((two["requests"], two["answers"], two["unanswered"]), (1, 0, 1))
        self.assertGreater(one["turnaround_ms"]["least"], 10)
        self.assertIn("unit  asked  answered", out, "the summary")

        # The capture: a packet a frame, each answer paired with its request
        # and Wireshark's time from request the turnaround shown (Wireshark
        # pairs no exception with its request).
        packets = tshark(capture)
        self.assertEqual([bytes.fromhex(p["mbrtu.unit_id"].zfill(2))[0] for p in packets], [f[0] for _, f in BUS])
        shown = [float(ms) for ms in re.findall(r"([0-9.]+) ms after it", out)]
        self.assertEqual(len(shown), 3, out)
        for packet, turnaround in ((packets[1], shown[0]), (packets[8], shown[2])):
            self.assertEqual(packet["modbus.request_frame"], str(int(packet["frame.number"]) - 1))
            self.assertAlmostEqual(float(packet["modbus.response_time"]) * 1000, turnaround, delta=0.1,
                                   msg="Wireshark's time from request is the turnaround shown")


if __name__ == "__main__":
    run_main(__name__)
