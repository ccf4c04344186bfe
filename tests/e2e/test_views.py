"""The bench technician's options end to end: the TX terminal's line end
(--tx-end) and the RX terminal's views (--rx-view), on one end of a socat
pseudo-terminal pair with the test's far end on the other."""
import os
import re
import subprocess
import threading
import time
import unittest

import pexpect

from harness import MENU, RX_HEADING, TIMEOUT, FarEnd, ShellRun, crlf, pty_pair, run_main, spawn

SLAVE = os.path.join(os.path.dirname(__file__), "modbus_slave.py")
ANSWER = bytes.fromhex("01 03 04 00 01 00 02 2A 32")
# The answer of modbus_slave.py to 01 03 00 00 00 0A: its ten registers.
REGISTERS = "01 03 14 00 01 00 02 00 03 00 04 00 05 00 64 03 E8 7F FF 80 00 FF FF E6 C0"


class Bench:
    """The program, started with `options`, on one end of a pair; the test's far end on the other."""

    def __init__(self, test, *options):
        self.pair = pty_pair("views-" + test.id().rsplit(".", 1)[-1])
        self.far = FarEnd(self.pair.paths[1])
        self.child = spawn("--line", self.pair.paths[0], *options)
        self.child.expect_exact(MENU)
        test.addCleanup(self.close)

    def close(self):
        if self.pair is None:
            return
        if self.child.isalive():
            self.child.send("q")
            self.child.expect(pexpect.EOF)
        self.far.close()
        self.pair.stop()
        self.pair = None

    def rx_terminal(self):
        self.child.send("1")
        self.child.expect_exact(RX_HEADING)

    def send_frame(self, entries):
        """Types a frame on the manual frame screen with CRC and waits for its RX terminal."""
        self.child.send("3")
        self.child.expect_exact("RTU_frame[0] (e.g 01) = ")
        self.child.send(entries + " DF\r")
        self.child.expect_exact(RX_HEADING)

    def expect_frame(self, silence, hex_bytes, verdict="CRC ok"):
        """A frame's line of the rtu view; `silence` a pattern for what stands before its bytes.
        Returns the milliseconds it shows, if any."""
        hex_lines = [hex_bytes[i:i + 48].strip() for i in range(0, len(hex_bytes), 48)]
        shown = re.escape(hex_lines[0]) + "".join(r"\r\n {23}" + re.escape(line) for line in hex_lines[1:])
        self.child.expect(rf" *({silence})  {shown}  {re.escape(verdict)}\r\n".encode())
        number = re.match(rb" *([0-9.]+) ms", self.child.match.group(1))
        return float(number.group(1)) if number else None

    def leave(self):
        self.child.send("x")
        self.child.expect_exact("Operation Aborted by User !!!!!!!! ")
        self.child.expect_exact(MENU)

    def type_line(self, text):
        self.child.send("2")
        self.child.expect_exact(crlf("\nType your message hit [ENTER] to transmit: -\n\n"))
        self.child.send(text + "\r")
        self.child.expect_exact("Message send..")
        self.child.expect_exact(RX_HEADING)


class TextInstrument(threading.Thread):
    """An instrument that reads a command up to its CR and answers it."""

    def __init__(self, far):
        super().__init__(daemon=True)
        self.far, self.heard = far, b""
        self.start()

    def run(self):
        while b"\r" not in self.heard:
            got = self.far.read(1, timeout=10, quiet=0.01)
            if not got:
                return
            self.heard += got
        self.far.write(b"SCOPE,1.0\r\n")


class TxLineEnd(unittest.TestCase):
    def test_each_line_end_goes_out_after_the_typed_text(self):
        for name, end in [("nul", b"\0"), ("cr", b"\r"), ("lf", b"\n"), ("crlf", b"\r\n"), ("none", b"")]:
            with self.subTest(name):
                bench = Bench(self, "--tx-end", name)
                bench.type_line("abc")
                self.assertEqual(bench.far.read(3 + len(end)), b"abc" + end)
                bench.close()

    def test_an_instrument_that_waits_for_cr_answers(self):
        bench = Bench(self, "--tx-end", "cr")
        instrument = TextInstrument(bench.far)
        bench.type_line("*IDN?")
        bench.child.expect_exact(b"SCOPE,1.0\r\r\n")
        instrument.join(timeout=10)
        self.assertEqual(instrument.heard, b"*IDN?\r")


class TerminalMode(unittest.TestCase):
    """--terminal: keys to the line outside the menu, what comes shown as it
    comes, Ctrl-A Ctrl-X to quit, the terminal as it was after."""

    def start(self, *options):
        pair = pty_pair("terminal-" + self.id().rsplit(".", 1)[-1])
        self.addCleanup(pair.stop)
        far = FarEnd(pair.paths[1])
        self.addCleanup(far.close)
        run = ShellRun("--terminal", "--line", pair.paths[0], *options)
        run.child.expect(rb"Terminal on .* at 9600 bps: (keys go as typed|a line goes at Enter); Ctrl-A Ctrl-X quits")
        return run, far

    def test_each_key_goes_as_typed_and_answers_show_as_they_come(self):
        run, far = self.start()
        run.child.send("*IDN?\r")
        self.assertEqual(far.read(6), b"*IDN?\r", "each key, Enter as CR, nothing shown of them")
        far.write(b"SCOPE,1.0\r\n")
        run.child.expect_exact("SCOPE,1.0\r\r\n")
        far.write(b"later\n")  # an answer that comes later still shows
        run.child.expect_exact("later")
        run.child.send("\x01\x01")
        self.assertEqual(far.read(1), b"\x01", "Ctrl-A twice sends one")
        run.child.send("\x01\x18")
        rc, err, before, after = run.finish()
        self.assertEqual(rc, 0, err)
        self.assertEqual(after, before, "the terminal as it was")

    def test_with_a_line_end_a_line_goes_at_enter(self):
        run, far = self.start("--tx-end", "crlf")
        run.child.send("*IDN\x7f?")
        run.child.expect_exact("*IDN\b \b?")
        self.assertEqual(far.read(1, timeout=0.3), b"", "nothing before Enter")
        run.child.send("\r")
        self.assertEqual(far.read(6), b"*ID?\r\n", "as edited, then the line end")
        run.child.send("\x01\x18")
        rc, _, _, _ = run.finish()
        self.assertEqual(rc, 0)


class HexView(unittest.TestCase):
    def test_each_byte_in_two_hex_digits_sixteen_a_line(self):
        bench = Bench(self, "--rx-view", "hex")
        bench.rx_terminal()
        bench.far.write(ANSWER + bytes(range(0x0A, 0x12)))
        bench.child.expect_exact(b"01 03 04 00 01 00 02 2A 32 0A 0B 0C 0D 0E 0F 10\r\n11 ")
        self.assertEqual(bench.child.before, b"", "the bytes first, nothing before them")
        bench.leave()

    def test_each_line_after_its_timestamp(self):
        bench = Bench(self, "--rx-view", "hex", "--timestamps", "delta")
        bench.rx_terminal()
        bench.far.write(ANSWER + bytes(range(0x0A, 0x12)))
        bench.child.expect(rb"\+0\.000000 01 03 04 00 01 00 02 2A 32 0A 0B 0C 0D 0E 0F 10\r\n\+0\.0[0-9]{5} 11 ")
        bench.leave()


def paced(far, frame, piece, char_s):
    """Writes the frame `piece` bytes a write, at the line's pace."""
    for at in range(0, len(frame), piece):
        far.write(frame[at:at + piece])
        time.sleep(piece * char_s)


class RtuView(unittest.TestCase):
    def test_a_frame_is_one_line_whatever_the_far_ends_shape(self):
        bench = Bench(self, "--rx-view", "rtu", "--baud", "1200")
        bench.rx_terminal()
        char_s = 10 / 1200
        shapes = [("whole frame", len(ANSWER)), ("byte by byte", 1), ("line-paced pieces", 3)]
        for number, (shape, piece) in enumerate(shapes):
            with self.subTest(shape):
                time.sleep(0.2)  # silence before it
                paced(bench.far, ANSWER, piece, char_s)
                bench.expect_frame("first on the line" if number == 0 else r"[0-9.]+ ms after RX",
                                   "01 03 04 00 01 00 02 2A 32")
        bench.leave()

    def test_a_gap_just_under_the_silent_interval_joins_and_just_over_splits(self):
        # 1200 bps: a character is 8.3 ms, the silent interval 29.2 ms.
        bench = Bench(self, "--rx-view", "rtu", "--baud", "1200")
        bench.rx_terminal()
        char_s = 10 / 1200
        bench.far.write(ANSWER[:4])
        time.sleep(4 * char_s + 0.020)  # 20 ms of silence on the wire
        bench.far.write(ANSWER[4:])
        time.sleep(5 * char_s + 0.040)  # 40 ms
        bench.far.write(ANSWER)
        bench.expect_frame("first on the line", "01 03 04 00 01 00 02 2A 32")
        gap = bench.expect_frame(r"[0-9.]+ ms after RX", "01 03 04 00 01 00 02 2A 32")
        self.assertGreater(gap, 29.2)
        self.assertLess(gap, 60)
        bench.leave()

    def test_a_bad_crc_says_what_it_should_be(self):
        bench = Bench(self, "--rx-view", "rtu")
        bench.rx_terminal()
        bench.far.write(ANSWER[:-1] + b"\x33")
        bench.expect_frame("first on the line", "01 03 04 00 01 00 02 2A 33", "CRC bad, expected 2A 32")
        bench.leave()


class RtuViewOfAModbusSlave(unittest.TestCase):
    def slave(self, bench, *delay):
        slave = subprocess.Popen(["/usr/bin/python3", SLAVE, bench.pair.paths[1], *delay], stderr=subprocess.PIPE,
                                 text=True)
        self.addCleanup(slave.wait, timeout=TIMEOUT)
        self.addCleanup(slave.terminate)
        self.assertEqual(slave.stderr.readline().strip(), "ready")
        return slave

    def test_answers_with_their_turnaround_and_crc(self):
        bench = Bench(self, "--rx-view", "rtu")
        slave = self.slave(bench)
        for _ in range(2):
            bench.send_frame("01 03 00 00 00 0A")
            turnaround = bench.expect_frame(r"[0-9.]+ ms after TX", REGISTERS)
            self.assertLess(turnaround, 1000)
            bench.leave()
            self.assertEqual(slave.stderr.readline().strip(), "request fc=3 address=0 count=10")

    def test_a_request_with_a_bad_crc_gets_no_answer(self):
        bench = Bench(self, "--rx-view", "rtu")
        self.slave(bench)
        bench.child.send("4")  # without CRC: the check bytes typed, one of them wrong
        bench.child.expect_exact("RTU_frame[0] (e.g 01) = ")
        bench.child.send("01 03 00 00 00 0A C5 CE DF\r")
        bench.child.expect_exact(RX_HEADING)
        bench.child.send("x")
        bench.child.expect_exact("Operation Aborted by User !!!!!!!! ")
        self.assertNotIn(b"CRC", bench.child.before, "the slave dropped it")
        bench.child.expect_exact(MENU)
        bench.send_frame("01 03 00 00 00 0A")
        bench.expect_frame(r"[0-9.]+ ms after TX", REGISTERS)
        bench.leave()

    def test_a_slave_that_answers_late(self):
        bench = Bench(self, "--rx-view", "rtu")
        self.slave(bench, "300")
        bench.send_frame("01 03 00 00 00 0A")
        turnaround = bench.expect_frame(r"[0-9.]+ ms after TX", REGISTERS)
        # A pseudo-terminal gets the request up to 16 characters before the
        # wire would have carried it (17 ms at 9600 bps), so the slave's 300 ms
        # count from a little earlier.
        self.assertGreater(turnaround, 300 - 17)
        self.assertLess(turnaround, 1300)
        bench.leave()


if __name__ == "__main__":
    run_main(__name__)
