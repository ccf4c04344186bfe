"""The terminal and manual frame screens end to end: the program on one end
of a socat pseudo-terminal pair, the test's far end on the other, and the
bytes checked where they arrive."""
import os
import subprocess
import unittest

import pexpect

from harness import (MENU, RX_HEADING, TIMEOUT, FarEnd, crlf, modbus_crc, pty_pair, run_main, screen_of, spawn,
                     with_crc)

CTRL_Z = "\x1a"


class OnAPair(unittest.TestCase):
    def setUp(self):
        self.pair = pty_pair(self.id().rsplit(".", 1)[-1])
        self.far = FarEnd(self.pair.paths[1])
        self.child = spawn("--line", self.pair.paths[0])
        self.child.expect_exact(MENU)

    def tearDown(self):
        if self.child.isalive():
            self.child.send("q")
            self.child.expect(pexpect.EOF)
        self.far.close()
        self.pair.stop()

    def leave(self):
        """Stops the RX terminal with q, which the menu then takes to quit."""
        self.child.send("q")
        self.child.expect("Operation Aborted by User !!!!!!!! ")
        self.child.expect(pexpect.EOF)


class TxTerminal(OnAPair):
    def type_line(self, text):
        self.child.send("2")
        self.child.expect_exact(crlf("\nType your message hit [ENTER] to transmit: -\n\n"))
        self.child.send(text)
        self.child.expect_exact("Message send..")
        self.child.expect_exact(RX_HEADING)

    def check(self, line, sent):
        self.type_line(line + "\r")
        self.assertEqual(self.far.read(len(sent)), sent)
        self.leave()

    def test_abc_goes_out_with_its_nul(self):
        self.check("abc", b"abc\x00")

    def test_empty_line_sends_one_nul(self):
        self.check("", b"\x00")

    def test_248_characters_and_their_nul(self):
        self.check("k" * 248, b"k" * 248 + b"\x00")

    def test_249_characters_without_the_nul(self):
        self.check("m" * 249, b"m" * 249)

    def test_longer_line_is_cut_at_249(self):
        line = "".join(chr(ord("a") + i % 26) for i in range(300))
        self.check(line, line[:249].encode())

    def test_end_of_input_first_sends_nothing(self):
        self.type_line(CTRL_Z)
        self.assertEqual(self.far.read(1, timeout=0.5), b"")
        self.leave()


class ManualFrames(OnAPair):
    def enter(self, key, *lines, ending=None):
        self.child.send(key)
        self.child.expect_exact("RTU_frame[0] (e.g 01) = ")
        for line in lines:
            self.child.send(line + "\r")
        if ending:
            self.child.send(ending)
        self.child.expect_exact("Finished Sending RTU Frame")
        shown = self.child.before
        self.child.expect_exact(RX_HEADING)
        return shown

    def test_frames_go_out_exactly_as_listed(self):
        short = next(bytes([a, b]) for a in range(256) for b in range(256) if modbus_crc([a, b]) & 0xFF < 0x10)
        cases = [  # key, entries, check text or None, length, listing, bytes on the line
            ("3", "01 03 00 00 00 0A DF", "C5CD", 8, "1 3 0 0 0 A C5 CD ", bytes.fromhex("01030000000AC5CD")),
            ("4", "01 03 00 00 00 0A DF", None, 6, "1 3 0 0 0 A ", bytes.fromhex("01030000000A")),
            ("3", "DF", "FFFF", 2, "FF FF ", b"\xff\xff"),
            ("4", "DF", None, 0, "", b""),
            ("3", f"{short[0]:02X} {short[1]:02X} DF", "%X" % int.from_bytes(with_crc(short)[2:], "big"), 4,
             " ".join("%X" % b for b in with_crc(short)) + " ", with_crc(short)),
            ("4", "-5 +7 DF", None, 2, "FB 7 ", b"\xfb\x07"),
        ]
        for key, entries, check, length, listing, sent in cases:
            with self.subTest(key=key, entries=entries):
                shown = self.enter(key, entries)
                if check is None:
                    self.assertNotIn(b"Calulated CRC", shown)
                else:
                    self.assertIn(crlf(f"\nCalulated CRC (Hex):     {check}"), shown)
                self.assertIn(crlf(f"\nTotal Frame Length (Dec): {length}"), shown)
                self.assertIn(crlf(f"\n\nSending RTU Frame (HEX): -\n{listing}\n\n"), shown)
                self.assertEqual(self.far.read(len(sent), timeout=2), sent)
                self.child.send("x")  # stops the RX terminal; the menu drops the x
                self.child.expect_exact(MENU)

    def test_two_entries_on_one_line_and_a_refused_entry(self):
        shown = self.enter("4", "01 03", "G1", "05 DF")
        self.assertIn(b"RTU_frame[1] (e.g 01) = RTU_frame[2] (e.g 01) = G1", shown)
        self.assertIn(b"\a" + b"Error, try again (2 HEX digits eg 01)   : 05 DF", shown)
        self.assertEqual(self.far.read(3), b"\x01\x03\x05")
        self.leave()

    def test_full_frame_ends_as_if_DF_had_been_typed(self):
        for key, most, crc in (("3", 510, True), ("4", 511, False)):
            with self.subTest(key=key):
                data = bytes(i % 0xDF for i in range(most))  # no DF among the data
                lines = [" ".join("%02X" % b for b in data[i:i + 100]) for i in range(0, most, 100)]
                shown = self.enter(key, *lines)
                self.assertIn(crlf(f"\nFrame full at {most} bytes: it ends here, as if DF had been typed"), shown)
                self.assertIn(crlf(f"\nTotal Frame Length (Dec): {most + 2 if crc else most}"), shown)
                sent = with_crc(data) if crc else data
                self.assertEqual(self.far.read(len(sent), timeout=5), sent)
                self.child.send("x")
                self.child.expect_exact(MENU)

    def test_end_of_input_ends_the_frame_and_sends_what_was_entered(self):
        shown = self.enter("3", "01 02", ending=CTRL_Z)
        self.assertIn(crlf("\nEnd of input: the frame ends here, as if DF had been typed"), shown)
        self.assertEqual(self.far.read(4), with_crc(b"\x01\x02"))
        self.leave()


class RxTerminal(OnAPair):
    def test_far_end_bytes_are_drawn_as_glyphs_and_never_reach_the_terminal_raw(self):
        attack = (b"\x1b]0;pwned\x07\x1b[2J\x1b[31mX\x1b[?1049h\x1bc" + bytes(range(0x80, 0x100)) +
                  bytes(range(0x00, 0x20)) + b"\x7f")
        self.child.send("1")
        self.child.expect_exact(RX_HEADING)
        self.far.write(attack)
        expected = screen_of(attack)
        self.child.expect_exact(expected)
        self.assertEqual(self.child.before, b"", "the bytes arrived in order, nothing else in between")
        self.assertNotIn(b"\x1b", expected)
        self.leave()


class ModbusSlave(unittest.TestCase):
    def test_read_holding_registers_from_a_real_rtu_slave(self):
        pair = pty_pair("modbus")
        slave = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "modbus_slave.py"),
                                  pair.paths[1]], stderr=subprocess.PIPE, text=True)
        try:
            self.assertEqual(slave.stderr.readline().strip(), "ready")
            child = spawn("--line", pair.paths[0])
            child.expect_exact(MENU)
            child.send("3")
            child.expect_exact("RTU_frame[0] (e.g 01) = ")
            child.send("01 03 00 00 00 0A DF\r")
            child.expect_exact(RX_HEADING)
            registers = bytes.fromhex("0001 0002 0003 0004 0005 0064 03e8 7fff 8000 ffff".replace(" ", ""))
            reply = with_crc(b"\x01\x03\x14" + registers)  # 25 bytes, the last two a valid CRC
            child.expect_exact(screen_of(reply), timeout=TIMEOUT)
            self.assertEqual(child.before, b"", "the reply is the first thing the RX terminal shows")
            child.send("q")
            child.expect(pexpect.EOF)
            self.assertEqual(slave.stderr.readline().strip(), "request fc=3 address=0 count=10",
                             "the slave decoded a valid request")
        finally:
            slave.terminate()
            slave.wait(timeout=TIMEOUT)
            pair.stop()


if __name__ == "__main__":
    run_main(__name__)
