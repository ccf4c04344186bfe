"""Bash completion: options, speeds, line kinds and the serial devices of a
rig (a stand-in /dev here, and the by-id and by-path names that the built
program's --list gives on the mock rig of testbed.py), with ':' and '=' inside words
as bash splits them."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import SCOPETEST, run_main
from testbed import BY_ID, BY_PATH, rig

COMPLETION = os.path.join(os.path.dirname(__file__), "../../dist/scopetest.bash-completion")


def offered(typed, devices, bed, programs):
    """The words offered for `typed`, where "scopetest" is the program in
    the folder `programs`, run under the testbed."""
    script = ('source "$1"; _scopetest_devices=$2; COMP_LINE=$3; COMP_POINT=${#COMP_LINE}; _scopetest; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    done = subprocess.run(bed.command("bash", "-c", script, "_", COMPLETION, devices, typed), capture_output=True,
                          text=True, timeout=20, check=True,
                          env=bed.env(PATH=programs + os.pathsep + os.environ["PATH"]))
    return [w for w in done.stdout.split("\n") if w]


class Completion(unittest.TestCase):
    def test_cases(self):
        devices = tempfile.mkdtemp(prefix="scopetest-dev-")
        self.addCleanup(shutil.rmtree, devices, ignore_errors=True)
        programs = tempfile.mkdtemp(prefix="scopetest-bin-")
        self.addCleanup(shutil.rmtree, programs, ignore_errors=True)
        os.symlink(os.path.abspath(SCOPETEST), f"{programs}/scopetest")
        bed = rig()
        os.makedirs(f"{devices}/serial/by-id")
        for name in ("ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0", "serial/by-id/usb-FTDI_FT232R-if00-port0"):
            open(f"{devices}/{name}", "w").close()
        by_id = f"{devices}/serial/by-id/usb-FTDI_FT232R-if00-port0"
        kinds = ["pty", "pty:", "tcp:", "rfc2217://", "sim:wire", "sim:echo", "sim:silent", "'sim:wire?flip="]
        cases = [  # typed, offered (bash puts each in place of what follows the last ':' or '=')
            ("scopetest --ba", ["--baud"]),
            ("scopetest --run loopback --q", ["--quiet"]),
            ("scopetest --run loopback --re", ["--report", "--repeat"]),
            ("scopetest --run loopback --st", ["--stop-on-fail"]),
            ("scopetest --run loopback --repeat ", []),
            ("scopetest -b 96", ["9600"]),
            ("scopetest --run ", ["loopback"]),
            ("scopetest --line sim:", ["wire", "echo", "silent", "'wire?flip="]),
            ("scopetest --line=sim:e", ["echo"]),
            ("scopetest --line=rf", ["rfc2217://"]),
            ("scopetest --baud=57", ["57600"]),
            ("scopetest --tx-end c", ["cr", "crlf"]),
            ("scopetest --rx-view ", ["cp437", "hex", "rtu"]),
            ("scopetest --report j", ["json", "json:", "junit", "junit:"]),
            ("scopetest --report=jun", ["junit", "junit:"]),
            ("scopetest --li", ["--line", "--list"]),
            ("scopetest --list ", ["wide", "json"]),
            ("scopetest --list=j", ["json"]),
            ("scopetest --line ",
             kinds + [by_id, f"{devices}/ttyUSB0", f"{devices}/ttyUSB1", f"{devices}/ttyACM0", *BY_ID.values(),
                      *BY_PATH.values()]),
            (f"scopetest --line {devices}/ttyU", [f"{devices}/ttyUSB0", f"{devices}/ttyUSB1"]),
            (f"scopetest {devices}/ttyU", [f"{devices}/ttyUSB0", f"{devices}/ttyUSB1"]),
            (f"scopetest --run loopback --report junit:{devices}/ttyA", [f"{devices}/ttyACM0"]),
            ("scopetest --w", ["--wait"]),
            ("scopetest --ra", ["--rack"]),
            (f"scopetest --rack {devices}/ttyA", [f"{devices}/ttyACM0"]),  # a file
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                self.assertEqual(sorted(offered(typed, devices, bed, programs)), sorted(expected))
        # The speeds as numbers go, smallest first (bash is told not to sort them as text).
        self.assertEqual(offered("scopetest --baud 1", devices, bed, programs), ["1200", "14400", "19200", "115200"])


if __name__ == "__main__":
    run_main(__name__)
