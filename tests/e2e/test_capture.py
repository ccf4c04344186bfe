"""Captures Wireshark reads (--capture): the program's own Modbus RTU
exchanges with a pymodbus slave, as tshark decodes the pcapng file: every
packet a Modbus RTU frame with its unit and function, its CRC checked, each
answer paired with its request and the time between them the turnaround
the RTU view shows; a FIFO read live; a capture that cannot be written
refused before anything is opened; a capture per line of a rack."""
import os
import signal
import subprocess
import unittest

from harness import SCOPETEST, TIMEOUT, poll_until, run_main, scratch_path
from test_views import REGISTERS, SLAVE, Bench

USER_DLT = 'uat:user_dlts:"User 0 (DLT=147)","mbrtu","0","","0",""'
FIELDS = ["frame.number", "frame.p2p_dir", "frame.len", "mbrtu.unit_id", "modbus.func_code", "mbrtu.crc16.status",
          "modbus.request_frame", "modbus.response_time"]


def tshark(path, *more):
    """The capture's packets as tshark decodes them, a dict of FIELDS each."""
    done = subprocess.run(["tshark", "-r", path, "-o", USER_DLT, "-o", "mbrtu.crc_verification:TRUE", "-T", "fields",
                           *[a for f in FIELDS for a in ("-e", f)], *more], capture_output=True, text=True,
                          timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    return [dict(zip(FIELDS, line.split("\t"))) for line in done.stdout.splitlines()]


def slave_for(test, bench):
    slave = subprocess.Popen(["/usr/bin/python3", SLAVE, bench.pair.paths[1]], stderr=subprocess.PIPE, text=True)
    test.addCleanup(slave.wait, timeout=TIMEOUT)
    test.addCleanup(slave.terminate)
    test.assertEqual(slave.stderr.readline().strip(), "ready")
    return slave


class ModbusExchanges(unittest.TestCase):
    def test_each_frame_a_packet_decoded_and_each_answer_paired_with_its_request(self):
        capture = scratch_path("exchanges.pcapng")
        bench = Bench(self, "--rx-view", "rtu", "--capture", capture)
        slave_for(self, bench)
        turnarounds = []
        for _ in range(2):
            bench.send_frame("01 03 00 00 00 0A")
            turnarounds.append(bench.expect_frame(r"[0-9.]+ ms after TX", REGISTERS))
            bench.leave()
        bench.send_frame("02 03 00 00 00 0A")  # a unit nobody is: no answer
        bench.leave()
        bench.child.send("4")  # without CRC, the check bytes typed and one of them wrong: no answer
        bench.child.expect_exact("RTU_frame[0] (e.g 01) = ")
        bench.child.send("01 03 00 00 00 0A C5 CE DF\r")
        bench.leave()
        bench.close()

        packets = tshark(capture)
        self.assertEqual(len(packets), 6, "four requests and two answers: a packet a frame")
        self.assertEqual([p["frame.p2p_dir"] for p in packets], ["0", "1", "0", "1", "0", "0"],
                         "sent outbound, received inbound")
        self.assertEqual([p["mbrtu.unit_id"] for p in packets], ["1", "1", "1", "1", "2", "1"])
        self.assertEqual({p["modbus.func_code"] for p in packets}, {"3"})
        self.assertEqual([p["mbrtu.crc16.status"] for p in packets], ["1", "1", "1", "1", "1", "0"],
                         "the CRC checked: good, and bad where the frame was")
        for answer, request, turnaround in ((packets[1], "1", turnarounds[0]), (packets[3], "3", turnarounds[1])):
            self.assertEqual(answer["modbus.request_frame"], request)
            self.assertAlmostEqual(float(answer["modbus.response_time"]) * 1000, turnaround, delta=0.1,
                                   msg="Wireshark's time from request is the RTU view's turnaround")


class LiveAndFiles(unittest.TestCase):
    def test_a_fifo_shows_each_frame_while_the_run_goes_on(self):
        fifo = scratch_path("capture-fifo")
        if os.path.lexists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        shown = scratch_path("capture-fifo.txt")
        with open(shown, "w") as out:
            reader = subprocess.Popen(["tshark", "-l", "-i", fifo, "-o", USER_DLT, "-T", "fields", "-e",
                                       "mbrtu.unit_id"], stdout=out, stderr=subprocess.DEVNULL)
        self.addCleanup(reader.wait, timeout=TIMEOUT)
        self.addCleanup(reader.terminate)
        bench = Bench(self, "--rx-view", "rtu", "--capture", fifo)
        slave_for(self, bench)
        bench.send_frame("01 03 00 00 00 0A")
        bench.expect_frame(r"[0-9.]+ ms after TX", REGISTERS)

        def lines():
            with open(shown) as f:
                return f.read().split()
        self.assertTrue(poll_until(lambda: len(lines()) == 2), "the request and its answer, while the run goes on")
        self.assertTrue(bench.child.isalive())
        bench.leave()
        bench.close()

    def test_a_capture_that_cannot_be_written_is_refused_before_the_line_is_opened(self):
        done = subprocess.run([SCOPETEST, "--run", "loopback", "--line", "sim:wire", "--capture",
                               "/nonexistent/folder/x.pcapng"], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stderr, "scopetest: --capture /nonexistent/folder/x.pcapng: No such file or directory\n")

    def test_a_rack_writes_a_capture_a_line_named_by_its_label(self):
        folder = scratch_path("rack-captures")
        done = subprocess.run([SCOPETEST, "--run", "loopback", "-b", "115200", "-q", "--line", "sim:wire", "--line",
                               "sim:echo", "--capture", folder], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["sim_echo.pcapng", "sim_wire.pcapng"])
        for name in ("sim_echo.pcapng", "sim_wire.pcapng"):
            packets = tshark(os.path.join(folder, name))
            for direction in ("0", "1"):
                self.assertEqual(sum(int(p["frame.len"]) for p in packets if p["frame.p2p_dir"] == direction),
                                 3 * 514, f"{name}: every byte of the three frames, each way")
            # A loaded machine's transmitter may leave gaps on the wire, which
            # split a frame further: how many pieces depends on the machine.
            self.assertTrue(all(int(p["frame.len"]) <= 256 for p in packets), "in pieces of a frame at most")

    def test_a_capture_killed_keeps_every_whole_packet(self):
        capture = scratch_path("killed.pcapng")
        program = subprocess.Popen([SCOPETEST, "--run", "loopback", "--for", "30s", "-b", "115200", "-q", "--line",
                                    "sim:wire", "--capture", capture], stdin=subprocess.DEVNULL)
        self.assertTrue(poll_until(lambda: os.path.exists(capture) and os.path.getsize(capture) > 20000))
        program.send_signal(signal.SIGKILL)
        program.wait(timeout=TIMEOUT)
        self.assertGreater(len(tshark(capture)), 20, "tshark reads it to its last whole packet")


if __name__ == "__main__":
    run_main(__name__)
