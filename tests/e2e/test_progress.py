"""A rack's night: each line's traffic log in a folder, named by the line's
label, with its heading."""
import os
import re
import subprocess
import unittest

from harness import SCOPETEST, scratch_path

FRAME = 514


def run(*args):
    return subprocess.run([SCOPETEST, "--run", "loopback", "--baud", "115200", *args], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)


class RackLogs(unittest.TestCase):
    def test_a_log_per_line_named_by_its_label(self):
        folder = scratch_path("night-logs")  # not there yet: the rack makes it
        lines = {"sim_wire.log": "sim:wire", "sim_wire_flip_0.01_seed_3.log": "sim:wire?flip=0.01&seed=3"}
        done = run(*[a for line in lines.values() for a in ("--line", line)], "--repeat", "2", "--quiet",
                   "--log", folder)
        self.assertIn(done.returncode, (0, 1), done.stderr)
        self.assertEqual(sorted(os.listdir(folder)), sorted(lines))
        for name, line in lines.items():
            with open(os.path.join(folder, name)) as f:
                rows = f.read().splitlines()
            self.assertRegex(rows[1], r"^# started \d{4}-\d\d-\d\dT[\d:.]+[+-]\d\d:\d\d, line " + re.escape(line) +
                             r", 115200 bps 8N1, scopetest ", name)
            sent = sum(len(r.split()) - 2 for r in rows if not r.startswith("#") and " > " in r)
            self.assertEqual(sent, 2 * 3 * FRAME, f"{name}: its own line's bytes, all of them")

    def test_lines_that_would_share_a_log_or_no_folder_are_refused(self):
        plain_file = scratch_path("a-file")
        open(plain_file, "w").close()
        for args, said in ((["--line", "sim:wire", "--line", "sim:wire", "--log", scratch_path("twice")],
                            b"would log to"),
                           (["--line", "sim:wire", "--line", "sim:echo", "--log", plain_file], b"a folder")):
            done = run(*args)
            self.assertEqual(done.returncode, 2, args)
            self.assertIn(said, done.stderr)
            self.assertFalse(os.path.exists(scratch_path("twice")), "nothing made")


if __name__ == "__main__":
    unittest.main()
