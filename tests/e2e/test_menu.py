"""The menu and the about box, in a pseudo-terminal, byte for byte."""
import unittest

import pexpect

from harness import ABOUT, CLEAR, MENU, quiet_for, run_main, spawn

class Menu(unittest.TestCase):
    def start(self):
        child = spawn("--line", "sim:wire")
        child.expect_exact(MENU)
        self.assertEqual(child.before, CLEAR, "main clears the screen, then the menu draws itself")
        return child

    def quit_with(self, child, keys):
        child.send(keys)
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 0)

    def test_q_and_Q_quit(self):
        for key in ("q", "Q"):
            with self.subTest(key=key):
                self.quit_with(self.start(), key)

    def test_pgdn_quits_through_its_second_code(self):
        self.quit_with(self.start(), "\x1b[6~")

    def test_keys_that_are_no_choice_are_dropped_silently(self):
        child = self.start()
        child.send("90\r\x1b[A")
        self.assertTrue(quiet_for(child, 0.5), "nothing printed, no redraw, no beep")
        self.quit_with(child, "q")

    def test_about_returns_on_any_key_and_that_key_does_not_reach_the_menu(self):
        child = self.start()
        child.send("8")
        child.expect_exact(ABOUT)
        child.send("8")
        child.expect_exact(MENU)
        self.assertTrue(quiet_for(child, 0.5), "the 8 that closed the box opened nothing")
        self.quit_with(child, "q")


if __name__ == "__main__":
    run_main(__name__)
