"""A rack file (--rack FILE): the lines of a rack with their labels and
speeds, the run's limits and reports, in TOML; the labels name the lines in
the rows, the JSON and CI's cases, and reach a terminal as written but for
what would act on it; a mistake in the file is a usage error that says
where it stands."""
import json
import os
import re
import resource
import signal
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree

import pexpect

from harness import SANITIZED, SCOPETEST, TIMEOUT, poll_until, run_main, scratch_path

RACK = """
repeat = 1
baud = 115200
reports = ["json:{json}", "junit:{junit}", "html:{page}"]

[[line]]
label = "bay1-port1"
line = "sim:wire"

[[line]]
label = "bay1-port2"
line = "sim:wire?flip=0.01&seed=7"
baud = 57600

[[line]]
line = "sim:echo"
"""


def rack_file(name, text):
    path = scratch_path(name)
    with open(path, "w") as f:
        f.write(text)
    return path


def run(*args):
    return subprocess.run([SCOPETEST, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=TIMEOUT)


class RackFile(unittest.TestCase):
    def test_labels_and_speeds_name_the_lines_everywhere(self):
        json_path, junit_path, page = scratch_path("night.json"), scratch_path("night.xml"), scratch_path("night.html")
        done = run("--rack", rack_file("night.toml", RACK.format(json=json_path, junit=junit_path, page=page)))
        self.assertEqual(done.returncode, 1, done.stderr)  # the flipped wire fails
        rows = [line.split()[:2] for line in done.stdout.splitlines()[1:]]
        self.assertEqual(rows, [["bay1-port1", "PASS"], ["bay1-port2", "FAIL"], ["sim:echo", "PASS"]])
        with open(json_path) as f:
            lines = json.load(f)["lines"]
        self.assertEqual([(e["label"], e["line"], e["speed"]) for e in lines],
                         [("bay1-port1", "sim:wire", 115200), ("bay1-port2", "sim:wire?flip=0.01&seed=7", 57600),
                          ("sim:echo", "sim:echo", 115200)])
        suites = list(ElementTree.parse(junit_path).getroot().iter("testsuite"))
        self.assertEqual([s.get("name") for s in suites], ["bay1-port1", "bay1-port2", "sim:echo"])
        # The device behind a label, for CI to name the adapter to pull: a
        # property of the suite and of the case, and the failure's first line.
        for suite, entry in zip(suites, lines):
            self.assertEqual(suite.find("properties/property[@name='line']").get("value"), entry["line"])
            (case,) = suite.iter("testcase")
            named = case.find("properties/property[@name='line']")
            self.assertEqual(named.get("value") if named is not None else None,
                             entry["line"] if entry["label"] != entry["line"] else None, "a label's device")
        failure = suites[1].find("testcase/failure")
        self.assertTrue(failure.get("message").startswith("sim:wire?flip=0.01&seed=7: 3 of 3 frames failed, "),
                        failure.get("message"))
        self.assertEqual(failure.text.split("\n")[0], failure.get("message"), "GitLab shows the text")
        with open(page) as f:
            html = f.read()
        self.assertIn('<td class="name">bay1-port2</td><td class="device">sim:wire?flip=0.01&amp;seed=7</td>', html)
        self.assertIn('<td class="name">sim:echo</td><td class="device">sim:echo</td>', html)

    def test_two_lines_at_two_speeds_on_one_thread_each_keep_their_own(self):
        # One processor: one pool thread serves both runs, turning from one
        # to the other at every wait; each keeps its own port and speed.
        json_path, logs = scratch_path("one-thread.json"), scratch_path("one-thread-logs")
        text = ('baud = 115200\nreports = ["json:{json}"]\n[[line]]\nlabel = "fast"\nline = "sim:wire"\n'
                '[[line]]\nlabel = "slow"\nline = "sim:wire"\nbaud = 38400\n').format(json=json_path)
        done = subprocess.run(["taskset", "-c", str(min(os.sched_getaffinity(0))), SCOPETEST, "--rack",
                               rack_file("one-thread.toml", text), "--log", logs, "--repeat", "2", "-q"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(json_path) as f:
            lines = json.load(f)["lines"]
        self.assertEqual([(e["label"], e["speed"], e["verdict"], e["burn_in"]["loopbacks"]) for e in lines],
                         [("fast", 115200, "PASS", 2), ("slow", 38400, "PASS", 2)])
        for label, speed in (("fast", 115200), ("slow", 38400)):
            with open(os.path.join(logs, f"{label}.log")) as f:
                text = f.read()
            self.assertIn(f"{speed} bps 8N1", text.splitlines()[1], "the log's heading")
            self.assertEqual(len(set(re.findall(r"speed (\d+) bps", text)) - {str(speed)}), 0,
                             f"{label} never ran at another speed")

    def test_the_command_line_stands_over_the_file(self):
        path = rack_file("over.toml", RACK.format(json=scratch_path("unused.json"), junit=scratch_path("unused.xml"),
                                                  page=scratch_path("unused.html")))
        done = run("--rack", path, "-b", "9600", "--report", "json", "-q")
        self.assertEqual(done.returncode, 1, done.stderr)
        lines = json.loads(done.stdout)["lines"]
        self.assertEqual([e["speed"] for e in lines], [9600, 9600, 9600])
        self.assertFalse(os.path.exists(scratch_path("unused.json")), "the file's reports gave way to the option's")

    def test_names_reach_the_terminal_as_written_but_what_would_act_on_it(self):
        # Escape sequences (clear the screen, set the window's title, a row of
        # its own) and a right-to-left override in labels and a line's name
        # are '?' on the terminal, in the summary, the messages, the notices,
        # the status line and the page; a label in UTF-8 stands as written.
        page = scratch_path("names.html")
        missing = scratch_path("gone") + "\x1b[2J"
        text = ('repeat = 2\nbaud = 115200\nreports = ["html:{page}"]\n'
                '[[line]]\nlabel = "Pr\u00fcfstand-1"\nline = "sim:wire?flip=0.01&seed=7"\n'
                '[[line]]\nlabel = "\\u001b[2J\\u001b]0;pwned\\u0007bay\\r\\nFAKE  PASS"\nline = "sim:wire"\n'
                '[[line]]\nlabel = "bay\\u202eport3"\nline = "sim:silent"\n'
                '[[line]]\nlabel = "absent"\nline = "{missing}"\n').format(page=page, missing=missing.replace("\x1b", "\\u001b"))
        child = pexpect.spawn(SCOPETEST, ["--rack", rack_file("names.toml", text)], timeout=TIMEOUT,
                              dimensions=(25, 120), encoding="utf-8")
        child.expect(pexpect.EOF)
        child.close()
        shown = child.before.replace("\x1b[K", "")  # the status line's own: erase to the line's end
        for control in ("\x1b", "\x07", "\u202e"):
            self.assertNotIn(control, shown, repr(shown))
        self.assertIn("scopetest: Pr\u00fcfstand-1: first failed frame", shown, "a notice, the label as written")
        self.assertRegex(shown, r"\nPr\u00fcfstand-1 +FAIL ", "its summary row")
        self.assertRegex(shown, r"\n\?\[2J\?\]0;pwned\?bay\?\?FAKE  PASS\r\n +PASS ", "no row of its own")
        self.assertRegex(shown, r"\nbay\?port3 +FAIL ")
        self.assertIn(f"scopetest: open {missing[:-4]}?[2J: No such file or directory", shown)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        for control in ("\x1b", "\x07", "\u202e"):
            self.assertNotIn(control, html)
        self.assertIn(">Pr\u00fcfstand-1<", html)
        done = run("--run", "loopback", "--line", "sim:\x1b]0;pwned\x07")
        self.assertEqual(done.returncode, 2)
        self.assertNotIn("\x1b", done.stderr)
        self.assertIn("sim:?]0;pwned?", done.stderr)

    def test_the_readme_and_the_manual_page_give_one_rack_file_which_runs(self):
        # The rack file example is the same in both, and it runs: its lines
        # (an adapter, a device server) given as simulated ones here, its
        # limit shortened from the command line.
        here = os.path.dirname(__file__)
        with open(os.path.join(here, "../../README.md")) as f:
            readme = f.read()
        with open(os.path.join(here, "../../dist/scopetest.1.in")) as f:
            manual = f.read()
        example = re.search(r"### A rack file\n.*?```toml\n(.*?)```", readme, re.S).group(1)
        page = re.search(r"\.SH RACK FILE\n.*?\.nf\n(.*?)\.fi\n", manual, re.S).group(1)
        self.assertEqual(page.replace("\\-", "-"), example, "the manual page's rack file is the README's")
        folder = scratch_path("example-rack")
        os.makedirs(folder, exist_ok=True)
        simulated = re.sub(r'^line = ".*"$', 'line = "sim:wire"', example, flags=re.M)
        self.assertEqual(simulated.count('line = "sim:wire"'), 2)
        path = rack_file("example-rack/night.toml", simulated)
        done = subprocess.run([os.path.abspath(SCOPETEST), "--rack", path, "--for", "1s", "--no-progress"], cwd=folder,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["night.html", "night.json", "night.toml", "night.xml"])
        with open(os.path.join(folder, "night.json")) as f:
            lines = json.load(f)["lines"]
        self.assertEqual([(e["label"], e["speed"]) for e in lines], [("bay1-port1", 115200), ("bay1-port2", 9600)])

    def test_a_mistake_says_where_it_stands(self):
        cases = [  # the file, what stderr says
            ('[[line]]\nline = "sim:wire"\nbuad = 9600\n', r"bad.toml:3:1: unknown key 'buad' \(line, label, baud\)"),
            ('for = "8 hours"\n[[line]]\nline = "sim:wire"\n', r"bad.toml:1:7: --for 8 hours: a whole number"),
            ('[[line]]\nline = "sim:wire"\nbaud = 9601\n', r"bad.toml:3:8: --baud 9601: use one of"),
            ('[[line]]\nlabel = "a"\nline = "sim:wire"\n[[line]]\nlabel = "a"\nline = "sim:echo"\n',
             r"bad.toml:6:8: the label 'a' is another line's too"),
            ('baud = 9600\n', r"bad.toml: no \[\[line\]\] in it"),
            ('[[line]\n', r"bad.toml:1:\d+: "),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                done = run("--rack", rack_file("bad.toml", text))
                self.assertEqual(done.returncode, 2)
                self.assertRegex(done.stderr, "^scopetest: --rack .*" + message)
        done = run("--rack", rack_file("lines.toml", '[[line]]\nline = "sim:wire"\n'), "--line", "sim:echo")
        self.assertEqual((done.returncode, done.stderr), (2, "scopetest: --rack names the lines; give no --line with it\n"))
        done = run("--rack", scratch_path("no-such.toml"))
        self.assertEqual(done.returncode, 2)
        self.assertIn("no-such.toml", done.stderr)


def under_a_memory_limit():
    """What a small machine gives: a run that read on would abort (134).
    A sanitizer's shadow memory alone is more, so its build has none."""
    if not SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


class RackFileOfAnySize(unittest.TestCase):
    """A rack file is a regular file or a FIFO of at most 1 MiB: anything
    else is refused before memory is spent, and a signal ends a wait for it."""

    def test_what_is_no_rack_file_is_refused_before_memory_is_spent(self):
        big = rack_file("big.toml", '[[line]]\nline = "sim:wire"\n' + "# padding\n" * 110000)
        cases = [  # the file, what feeds it through standard input, what stderr says
            ("/dev/zero", None, "/dev/zero: not a regular file or a FIFO"),
            (big, None, big + ": larger than a rack file needs (1 MiB at most)"),
            ("/dev/stdin", "yes 'x = 1'", "/dev/stdin: larger than a rack file needs (1 MiB at most)"),
        ]
        for path, feed, message in cases:
            with self.subTest(path=path):
                done = self.run_rack(path, feed)
                self.assertEqual((done.returncode, done.stderr), (2, f"scopetest: --rack {message}\n"))

    def run_rack(self, path, feed):
        """--rack PATH under a memory limit, standard input fed by the command `feed`."""
        command = f'{feed} | exec "$0" --rack {path}' if feed else f'exec "$0" --rack {path} < /dev/null'
        return subprocess.run(["/bin/bash", "-c", command, SCOPETEST], capture_output=True, text=True,
                              timeout=TIMEOUT, preexec_fn=under_a_memory_limit)

    def test_a_rack_file_through_a_pipe_is_read_to_its_end(self):
        done = self.run_rack("/dev/stdin", "printf '[[line]]\\nline = \"sim:wire\"\\n[[line]]\\nline = \"sim:echo\"\\n'")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([line.split()[:2] for line in done.stdout.splitlines()[1:]],
                         [["sim:wire", "PASS"], ["sim:echo", "PASS"]])

    def test_a_signal_ends_the_wait_for_a_fifo_s_writer(self):
        fifo = scratch_path("rack.fifo")
        if os.path.lexists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                p = subprocess.Popen([SCOPETEST, "--rack", fifo], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
                try:
                    poll_until(lambda: any(os.path.realpath(f"/proc/{p.pid}/fd/{fd}") == os.path.realpath(fifo)
                                           for fd in os.listdir(f"/proc/{p.pid}/fd")))
                    p.send_signal(sig)
                    _, err = p.communicate(timeout=TIMEOUT)
                finally:
                    p.kill()
                    p.wait()
                self.assertEqual((p.returncode, err),
                                 (128 + sig, f"scopetest: --rack {fifo}: reading ended by signal {int(sig)}\n"))


# Run inside a namespace of the test's own (user, mount, network): the name
# service is a resolver on 127.0.0.1 that hears every query and answers
# none, which the C library waits 30 s for; then the command given.
UNANSWERED_NAMES = """
import os, socket, subprocess, sys, tempfile
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
for path, text in (("/etc/resolv.conf", "nameserver 127.0.0.1\\noptions timeout:30 attempts:1\\n"),
                   ("/etc/nsswitch.conf", "hosts: dns\\n")):
    with tempfile.NamedTemporaryFile("w", delete=False) as f:
        f.write(text)
    subprocess.run(["mount", "--bind", f.name, path], check=True)
silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
silent.bind(("127.0.0.1", 53))
sys.exit(subprocess.run(sys.argv[1:]).returncode)
"""


class SlowNameLookup(unittest.TestCase):
    def test_a_name_nobody_answers_holds_no_other_line(self):
        """Two lines on one thread (one processor): a TCP line whose host
        name the resolver never answers, and a wire. The wire's burn-in ends
        while the name is still looked up, and the lookup gives up at 10 s."""
        json_path = scratch_path("unanswered.json")
        text = ('repeat = 2\nbaud = 115200\nreports = ["json:{json}"]\n[[line]]\nlabel = "near"\nline = "sim:wire"\n'
                '[[line]]\nlabel = "far"\nline = "tcp:far-end.test:4001"\n').format(json=json_path)
        command = ["unshare", "--user", "--map-root-user", "--mount", "--net", "/usr/bin/python3", "-c",
                   UNANSWERED_NAMES, "taskset", "-c", str(min(os.sched_getaffinity(0))), SCOPETEST, "--rack",
                   rack_file("unanswered.toml", text), "-q"]
        if subprocess.run(command[:5] + ["true"], capture_output=True).returncode != 0:
            self.skipTest("no namespace of the test's own may be made here")
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 4, done.stderr)
        with open(json_path) as f:
            near, far = json.load(f)["lines"]
        self.assertEqual((near["label"], near["verdict"], near["burn_in"]["loopbacks"]), ("near", "PASS", 2))
        self.assertEqual((far["label"], far["verdict"], far["error"]),
                         ("far", "ERROR", "far-end.test:4001: no answer from the name service within 10 s"))
        self.assertLess(near["finished"], far["finished"], "the wire was done while the name was still looked up")


if __name__ == "__main__":
    run_main(__name__)
