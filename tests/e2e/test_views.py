"""The bench technician's options end to end: the TX terminal's line end
(--tx-end) and the RX terminal's views (--rx-view), on one end of a socat
pseudo-terminal pair with the test's far end on the other."""
import threading
import unittest

import pexpect

from harness import MENU, RX_HEADING, FarEnd, crlf, pty_pair, run_main, spawn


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


if __name__ == "__main__":
    run_main(__name__)
