"""--report html:FILE, the page to look at: one self-contained page (nothing
from the network, no script), rendered by headless Chromium, whose DOM
must hold a row per line with its verdict, the failed frames' bytes with
the differing, missing and extra ones marked, and a burn-in's chart of
failures over time; a screenshot of it is taken too. A rack file's label
shows as the text it is, whatever HTML it spells."""
import datetime
import html.parser
import json
import os
import shutil
import subprocess
import unittest

import jsonschema

from harness import SCOPETEST, run_main, scratch_path
from test_rack_file import rack_file
from test_report import SCHEMA

CHROMIUM = shutil.which("chromium-headless-shell") or shutil.which("chromium")


def run(*args):
    return subprocess.run([SCOPETEST, "--run", "loopback", "--baud", "115200", "--quiet", *args],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


def chromium(*args):
    # As root, Chromium runs only without its sandbox.
    return subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", *args],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


class Page(html.parser.HTMLParser):
    """What the rendered DOM holds: each line's row and verdict, the byte
    marks of each line's strips, the bars of its chart; the text of the
    page's title, of each line's name cell and of each section's heading."""

    def __init__(self):
        super().__init__()
        self.rows, self.marks, self.bars, self.scripts, self.sources = {}, {}, {}, 0, []
        self.section = None
        self.when, self.times, self.in_when = "", [], False
        self.spans, self.axis_end, self.axis_ends = {}, None, {}
        self.texts, self.text_of = {"title": [], "name": [], "h2": []}, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = (a.get("class") or "").split()
        if tag == "tr" and "line" in classes:
            self.row = a["data-line"]
        elif tag == "td" and "verdict" in classes:
            self.rows[self.row] = classes[1]
        elif tag == "section" and "details" in classes:
            self.section = a["data-line"]
        elif tag == "span" and "byte" in classes and self.section:
            marks = self.marks.setdefault(self.section, {})
            marks[classes[1]] = marks.get(classes[1], 0) + 1
        elif tag == "rect" and "bar" in classes:
            self.bars[self.section] = self.bars.get(self.section, 0) + 1
            self.spans.setdefault(self.section, []).append((float(a["x"]), float(a["x"]) + float(a["width"])))
        elif tag == "text" and "end" in classes:
            self.axis_end = self.section
        elif tag == "p" and "when" in classes:
            self.in_when = True
        elif tag == "time" and self.in_when:
            self.times.append(a["datetime"])
        if tag == "script":
            self.scripts += 1
        self.sources += [a[k] for k in ("src", "href") if k in a]
        kind = "name" if tag == "td" and "name" in classes else tag
        if kind in self.texts:
            self.texts[kind].append("")
            self.text_of = kind

    def handle_endtag(self, tag):
        if tag in ("title", "td", "h2"):
            self.text_of = None
        if tag == "p":
            self.in_when = False

    def handle_data(self, data):
        if self.text_of:
            self.texts[self.text_of][-1] += data
        if self.in_when:
            self.when += data
        if self.axis_end:
            self.axis_ends[self.axis_end] = data
            self.axis_end = None


class HtmlReport(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(CHROMIUM, "headless Chromium is not installed (scripts/packages-test.txt)")

    def test_a_burn_in_as_a_page(self):
        page, report = scratch_path("burn-in.html"), scratch_path("burn-in.json")
        missing = scratch_path("no-such-tty")
        lines = ["sim:wire", "sim:wire?flip=0.002&seed=7", "sim:wire?drop=0.002&seed=3", missing]
        done = run(*[a for line in lines for a in ("--line", line)], "--repeat", "2",
                   "--report", "html:" + page, "--report", report)
        self.assertEqual(done.returncode, 5, done.stderr)
        with open(report) as f:
            document = json.load(f)
        jsonschema.validate(document, SCHEMA)
        with open(page) as f:
            text = f.read()
        self.assertNotIn("<script", text)
        self.assertNotIn("http://", text.replace('xmlns="http://www.w3.org/2000/svg"', ""), "nothing from elsewhere")
        self.assertNotIn("https://", text)

        dom = chromium("--dump-dom", "file://" + page)
        self.assertEqual(dom.returncode, 0, dom.stderr[-2000:])
        p = Page()
        p.feed(dom.stdout.decode())
        self.assertEqual(p.rows, {e["line"]: e["verdict"] for e in document["lines"]})
        self.assertEqual((p.scripts, p.sources), (0, []))
        # When, at the top: the first start and the last end as the report
        # has them (ISO 8601 with the offset), how long, and the program.
        began = min(document["lines"], key=lambda e: datetime.datetime.fromisoformat(e["started"]))["started"]
        ended = max(document["lines"], key=lambda e: datetime.datetime.fromisoformat(e["finished"]))["finished"]
        self.assertEqual(p.times, [began, ended])
        seconds = (datetime.datetime.fromisoformat(ended) - datetime.datetime.fromisoformat(began)).total_seconds()
        self.assertEqual(p.when, f"started {began}, ended {ended}, after {seconds:.1f} s; {document['program']}")
        self.assertIn(f"<title>{document['program']} loopback report {began[:10]} {began[11:16]}: ", text)
        flips, drops = p.marks[lines[1]], p.marks[lines[2]]
        first = {e["line"]: e["burn_in"]["first_failed_frame"] for e in document["lines"][:3]}
        self.assertEqual(flips.get("differing"), first[lines[1]]["alignment"].count("x"))
        self.assertGreater(flips["differing"], 0)
        self.assertEqual((drops.get("missing"), drops.get("differing")),
                         (first[lines[2]]["bytes_missing"], None), "a lost byte marked missing, no byte differing")
        self.assertEqual(sum(flips.values()), len(first[lines[1]]["alignment"]), "a mark for every byte of the strip")
        self.assertNotIn(lines[0], p.marks, "no strip for a line that passed")
        timeline = document["lines"][1]["burn_in"]["failures_over_time"]["frames_failed"]
        self.assertEqual(p.bars[lines[1]], len(timeline))

    def test_the_chart_spans_the_run(self):
        # Five seconds' buckets fill the width (not a sixtieth each, as
        # when they were drawn as a minute's), each where its time is, and
        # the axis's end says how long the run was.
        page, report = scratch_path("chart.html"), scratch_path("chart.json")
        line = "sim:wire?flip=0.01&seed=7"
        done = run("--line", line, "--for", "5s", "--report", "html:" + page, "--report", report)
        self.assertEqual(done.returncode, 1, done.stderr)
        with open(report) as f:
            b = json.load(f)["lines"][0]["burn_in"]
        timeline = b["failures_over_time"]
        p = Page()
        with open(page) as f:
            p.feed(f.read())
        spans = p.spans[line]
        self.assertEqual(len(spans), len(timeline["frames_failed"]))
        per_bucket = 600 * timeline["bucket_s"] / b["elapsed_s"]
        for k, (left, right) in enumerate(spans):
            self.assertAlmostEqual(left, k * per_bucket, delta=0.1)
            self.assertLessEqual(right, 600)
        self.assertGreater(spans[-1][1], 590, "the last bucket at the end of the axis, not half-way")
        self.assertEqual(p.axis_ends[line], f"{b['elapsed_s']:.0f} s")

        shot = scratch_path("burn-in.png")
        taken = chromium("--screenshot=" + shot, "--window-size=1200,1400", "file://" + page)
        self.assertEqual(taken.returncode, 0, taken.stderr[-2000:])
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertGreater(os.path.getsize(shot), 10000, "a page drawn, not a blank one")
        print(f"\nscreenshot {shot}")

    def test_a_single_run_shows_each_failed_frame(self):
        page = scratch_path("single.html")
        done = run("--line", "sim:wire?flip=0.01&seed=5", "--report", "html:" + page, "--report", "json")
        self.assertEqual(done.returncode, 1, done.stderr)
        document = json.loads(done.stdout)
        failed = [t for t in document["lines"][0]["tests"] if t["verdict"] == "FAIL"]
        self.assertTrue(failed)
        dom = chromium("--dump-dom", "file://" + page)
        p = Page()
        p.feed(dom.stdout.decode())
        self.assertEqual(p.rows, {"sim:wire?flip=0.01&seed=5": "FAIL"})
        self.assertEqual(p.marks["sim:wire?flip=0.01&seed=5"].get("differing"),
                         sum(t["alignment"].count("x") for t in failed))

    def test_a_label_shows_as_the_text_it_is(self):
        # A tag, quotes, an entity spelled out and an ampersand alone: the page
        # shows each as typed, and the script never runs (it would retitle the
        # page); a line's name with a quote in it stays whole in its attributes.
        label = '<script>document.title="run"</script> bay&amp;1 & co'
        lines = ["sim:wire?flip=0.01&seed=5", scratch_path('no-such-"tty"')]
        page = scratch_path("label.html")
        rack = rack_file("label.toml", f"repeat = 1\nbaud = 115200\n[[line]]\nlabel = {json.dumps(label)}\n"
                                       f"line = {json.dumps(lines[0])}\n[[line]]\nline = {json.dumps(lines[1])}\n")
        done = subprocess.run([SCOPETEST, "--rack", rack, "--report", "html:" + page, "--quiet"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 5, done.stderr)
        dom = chromium("--dump-dom", "file://" + page)
        self.assertEqual(dom.returncode, 0, dom.stderr[-2000:])
        p = Page()
        p.feed(dom.stdout.decode())
        self.assertEqual(p.scripts, 0)
        self.assertRegex(p.texts["title"][0], r"^scopetest \S+ loopback report \d{4}-\d\d-\d\d \d\d:\d\d: ERROR$",
                         "no script retitled it")
        self.assertEqual(p.rows, {lines[0]: "FAIL", lines[1]: "ERROR"})
        self.assertEqual(p.texts["name"], [label, lines[1]], "each row names its line by its label, else the line")
        self.assertEqual(p.texts["h2"], [f"{label} {lines[0]}"],
                         "and so does the section of its failed frames, its device beside it")


if __name__ == "__main__":
    run_main(__name__)
