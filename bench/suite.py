"""The benchmark table: our figures side by side with the line-rate limit
and with picocom and tio, measured in one run on socat pseudo-terminal pairs
and the simulated lines. Every figure is a ratio; nothing here passes or
fails.

usage: suite.py SCOPETEST [--trivial PATH] [--minimal PATH] [--quick] [--only NAME,...] [--cores LIST]
  --trivial  a C program that writes one byte and waits, linked as SCOPETEST is: the start-up floor
             (default: `trivial` beside SCOPETEST)
  --minimal  bench/minimal_client.c built: the floor of the racks on real far ends
             (default: `minimal_client` beside SCOPETEST)
  --quick    shorter windows, for a try
  --only     just these groups of rows: loopback, cost, rack, rackmemory, noise, flood, slow, idle, latency,
             reconnect, startup, tap (bench/tap.py), and burnin (10 minutes, 1 with --quick; only when named)
  --cores    the cores the benchmark runs on, as taskset takes them (0-14, 2,3,8-11; default all): every
             program is held to them, and the rack's program to the first two, its far ends to the rest"""
import glob
import json
import mmap
import os
import pty
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

QUICK = False
ONLY = None
CORES = []  # the cores the benchmark runs on
TMP = None
ROWS = []


def parse_cores(text):
    """The cores of a taskset-style list: "0-3,8" gives [0, 1, 2, 3, 8]."""
    cores = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores += range(int(first), int(last or first) + 1)
    return sorted(set(cores))


def core_list(cores):
    return ",".join(str(c) for c in cores)


def row(figure, ours, reference, goal, unit=""):
    ratio = ours / reference if reference else float("inf") if ours else 1.0
    ROWS.append((figure, ours, reference, ratio, goal, unit))


# --- processes on pseudo-terminals -------------------------------------------------------------

class OnScreen:
    """A program on a pseudo-terminal of ours, which is its screen and keyboard."""

    def __init__(self, argv):
        self.started = time.perf_counter()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvp(argv[0], argv)
        self.seen = b""

    def first_byte_ms(self, timeout=5):
        select.select([self.fd], [], [], timeout)
        return (time.perf_counter() - self.started) * 1000

    def wait_for(self, text, timeout=10):
        end = time.monotonic() + timeout
        while text not in self.seen:
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"{text!r} did not show")
            if select.select([self.fd], [], [], left)[0]:
                self.seen += os.read(self.fd, 65536)

    def drain(self, seconds):
        """Reads and discards the screen for that long; returns the bytes shown."""
        shown, end = 0, time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            if select.select([self.fd], [], [], min(left, 0.1))[0]:
                try:
                    shown += len(os.read(self.fd, 65536))
                except OSError:
                    break
        return shown

    def send(self, keys):
        os.write(self.fd, keys)

    def stop(self):
        """SIGTERM, and SIGKILL for a program still there 2 s later (picocom,
        stopped during its own start, has been seen to stay)."""
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.drain(0.2)
        end = time.monotonic() + 2
        while os.waitpid(self.pid, os.WNOHANG) == (0, 0):
            if time.monotonic() > end:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                break
            time.sleep(0.02)
        os.close(self.fd)


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu_seconds(pid):
    """CPU time of every thread, in nanosecond resolution (the scheduler's own
    account), so that a short run is not blurred by 10 ms ticks."""
    total = 0
    for stat in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(stat) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended between the glob and the open
    return total / 1e9


def wakeups(pid):
    total = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches"))
        except OSError:
            pass  # a thread that ended between the glob and the open
    return total


def reads(pid):
    """Read system calls of the whole process so far (the kernel's count, of
    every thread, those that ended included)."""
    with open(f"/proc/{pid}/io") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("syscr"))


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith(key))


def memory_kib(pid):
    """A process's memory from /proc/PID/smaps_rollup, in KiB: its private
    pages (clean and dirty: those no other process maps), its proportional
    share (PSS: each shared page divided among the processes that map it)
    and its resident set (RSS: every page it maps, shared ones whole)."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1])
    return {"private": fields["Private_Clean"] + fields["Private_Dirty"], "pss": fields["Pss"], "rss": fields["Rss"]}


class SharedFiles:
    """Every page of the files that processes map (their libraries, the
    locale archive), less each one's own program file, mapped by this
    process too while it lasts: a page of a library counts as private to
    a process when no other process maps it, so the C++ runtime's pages,
    shared on a machine where other C++ programs run, were private here
    or not by whatever else ran at the time (1.1 MiB either way). Each
    program's own code and its written pages stay its own."""

    def __init__(self, pids):
        paths = set()
        for pid in pids:
            program = os.path.realpath(f"/proc/{pid}/exe")
            with open(f"/proc/{pid}/maps") as f:
                for line in f:
                    parts = line.split(maxsplit=5)
                    path = parts[5].strip() if len(parts) == 6 else ""
                    if path.startswith("/") and os.path.isfile(path) and os.path.getsize(path) and \
                            os.path.realpath(path) != program:
                        paths.add(path)
        self.maps = []
        for path in sorted(paths):
            with open(path, "rb") as f:
                shared = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
            for offset in range(0, len(shared), mmap.PAGESIZE):
                shared[offset]  # the page mapped here
            self.maps.append(shared)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for shared in self.maps:
            shared.close()


def costs(pids):
    """memory_kib() of each process, its files shared (SharedFiles)."""
    with SharedFiles(pids):
        return [memory_kib(pid) for pid in pids]


class Socat:
    def __init__(self, *addresses, paths, cpus=None, every=0.01):
        """Waits for its paths, looking `every` seconds."""
        argv = ["socat", *addresses]
        if cpus:
            argv = ["taskset", "-c", cpus, *argv]
        self.proc = subprocess.Popen(argv, stderr=subprocess.DEVNULL)
        self.paths = paths
        while not all(os.path.exists(p) for p in paths):
            time.sleep(every)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def pair(name, every=0.01):
    a, b = f"{TMP}/{name}-a", f"{TMP}/{name}-b"
    return Socat(f"PTY,raw,echo=0,link={a}", f"PTY,raw,echo=0,link={b}", paths=[a, b], every=every)


def far_end(path):
    return os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)


def terminal(kind, scopetest, line):
    """A program watching `line` at 115200 bps, ready for bytes."""
    if kind == "ours":
        p = OnScreen([scopetest, "--line", line])
        p.wait_for(b"hit Q")
        p.send(b"71")
        p.wait_for(b"Changed to 115200")
        p.send(b"1")
        p.wait_for(b"press a key to stop)\r\n")
    elif kind == "picocom":
        p = OnScreen(["picocom", "-q", "-b", "115200", line])
        time.sleep(0.5)
    else:
        p = OnScreen(["tio", "-b", "115200", line])
        time.sleep(0.5)
    p.drain(0.2)
    return p


# --- rows ----------------------------------------------------------------------------------------

def loopback_seconds(scopetest, line, bps):
    p = OnScreen([scopetest, "--line", line, "--run", "loopback", "--baud", str(bps)])
    p.wait_for(b"00%")
    start = time.perf_counter()
    p.wait_for(b"100%", timeout=60)
    took = time.perf_counter() - start
    p.stop()
    return took


def loopbacks(scopetest):
    for bps in (9600, 115200):
        took = loopback_seconds(scopetest, "sim:wire", bps)
        row(f"loopback sim:wire {bps} bps: wall time", took, 3 * 514 * 10 / bps, "<= 1.03", "s")
    # Nothing answers: each test sends its frame, then waits out 250 empty polls of delay(1).
    took = loopback_seconds(scopetest, "sim:silent", 115200)
    row("loopback sim:silent 115200 bps: the silence limit, per test", took / 3 - 514 * 10 / 115200, 0.25, "<= 1.02",
        "s")
    echo = Socat(f"PTY,raw,echo=0,link={TMP}/echo", "PIPE", paths=[f"{TMP}/echo"])
    took = loopback_seconds(scopetest, f"{TMP}/echo", 115200)
    echo.stop()
    row("loopback socat pty echo 115200 bps: wall time", took, 3 * 514 * 10 / 115200, "<= 1.05", "s")
    # The memory of a loopback run, read while its report waits for a key.
    p = OnScreen([scopetest, "--line", "sim:wire"])
    p.wait_for(b"hit Q")
    p.send(b"6")
    p.wait_for(b"main menu", timeout=30)
    memory = costs([p.pid])[0]
    p.stop()
    return memory


def headless(argv, cpus=None):
    """Runs a command with no terminal to its end: (wall seconds, rusage, exit
    status). The command inherits `cpus` from this process, set around its
    start, rather than from a taskset in front of it, whose own start (some
    2 ms here) would count in the command's wall time and CPU."""
    ours = os.sched_getaffinity(0)
    if cpus:
        os.sched_setaffinity(0, parse_cores(cpus))
    started = time.perf_counter()
    try:
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.sched_setaffinity(0, ours)
    _, status, usage = os.wait4(p.pid, 0)
    return time.perf_counter() - started, usage, status


def loopback_cost(scopetest):
    """What one loopback costs the machine: wake-ups per byte on the line
    (sent and received) over the whole process, and CPU against wall time
    over the test itself (from its 00% to its 100%, as its wall time is
    measured; the process's start and exit, about a millisecond of the
    kernel's, are the same for any program)."""
    line_bytes = 3 * 514 * 2
    wall, usage, _ = headless([scopetest, "--run", "loopback", "--line", "sim:wire", "--baud", "9600", "--quiet"])
    row("loopback sim:wire 9600 bps: voluntary wake-ups per line byte (1/16)", usage.ru_nvcsw / line_bytes, 1 / 16,
        "<= 1.0", "")
    shares = []
    for _ in range(3 if QUICK else 9):
        p = OnScreen([scopetest, "--line", "sim:wire", "--run", "loopback", "--baud", "115200"])
        p.wait_for(b"00%")
        cpu, start = cpu_seconds(p.pid), time.perf_counter()
        p.wait_for(b"100%", timeout=60)
        shares.append((cpu_seconds(p.pid) - cpu) / (time.perf_counter() - start))
        p.stop()
    row("loopback sim:wire 115200 bps: CPU / wall time of the test, median of runs (2 %)", statistics.median(shares),
        0.02, "<= 1.0", "")
    whole = []
    for _ in range(3 if QUICK else 9):
        wall, usage, _ = headless([scopetest, "--run", "loopback", "--line", "sim:wire", "--baud", "115200", "--quiet"])
        whole.append((usage.ru_utime + usage.ru_stime) / wall)
    row("the same over the whole process, start and exit included, median (2 %)", statistics.median(whole), 0.02,
        "<= 1.0", "")


def median_of(results):
    """Of runs' (wall, rusage, status), those of the run with the median wall
    time, and the worst exit status."""
    results = sorted(results, key=lambda r: r[0])
    wall, usage, _ = results[len(results) // 2]
    return wall, usage, max(r[2] for r in results)


def runs_in_turn(argvs, cpus, runs, before=None, after=None):
    """`runs` runs of each of `argvs` ({name: argv}), each a headless() result,
    taken in turn, each round in the reverse order of the one before, so
    that each command sees the same moments of the machine: one run's wall
    time is at the mercy of whatever else the machine did then. `before`
    and `after` run around every run."""
    results = {name: [] for name in argvs}
    for i in range(runs):
        for name in (list(argvs) if i % 2 == 0 else list(reversed(argvs))):
            if before:
                before()
            results[name].append(headless(argvs[name], cpus))
            if after:
                after()
    return results


def median_run(argv, cpus, runs, before=None, after=None):
    """median_of() runs of one command."""
    return median_of(runs_in_turn({"": argv}, cpus, runs, before, after)[""])


def beside_floor(what, argvs, cpus, runs, limit, before=None, after=None):
    """A rack on real far ends, ours (argvs["ours"]) and where given the
    minimal client's (argvs["minimal"]: bench/minimal_client.c, the least a
    client does for the same loopbacks) on the same far ends and cores, in
    turn: each against the line's limit, and ours against the client's.
    Each run's wall time is printed, to show how far the machine moved them."""
    taken = runs_in_turn(argvs, cpus, runs, before, after)
    for name, results in taken.items():
        print(f"{what}, {name}: wall times " + " ".join(f"{r[0]:.4f}" for r in results) + " s")
    measured = {name: median_of(results) for name, results in taken.items()}
    wall, _, status = measured["ours"]
    row(f"{what}: wall time (exit {status >> 8})", wall, limit, "<= 1.3", "s")
    if "minimal" not in measured:
        return
    floor, _, floor_status = measured["minimal"]
    row(f"  the minimal client on the same far ends and cores (exit {floor_status >> 8})", floor, limit, "-", "s")
    row(f"  ours ÷ minimal client, each the median of {runs} run{'s' if runs > 1 else ''} in turn", wall, floor,
        "<= 1.03", "s")


def rack(scopetest, minimal):
    """Many lines at once with the program held to two cores (the first two
    of --cores), against one line's limit, each the median of several runs:
    simulated wires at 115200 bps (16, 256 and 1024) and 9600 bps (1024),
    their CPU per line byte, and 128 socat pty echoes at 115200 bps (the
    echoes on the other cores), beside the minimal client (`minimal`, when
    it is there) on the same echoes."""
    program = core_list(CORES[:2])
    limit = {115200: 3 * 514 * 10 / 115200, 9600: 3 * 514 * 10 / 9600}
    if not os.path.exists(minimal):
        print(f"the racks' floor skipped: no {minimal} (bench/run builds it)")
    for count, bps, goal in ((16, 115200, "<= 1.05"), (256, 115200, "<= 1.3"), (1024, 115200, "<= 1.1"),
                             (1024, 9600, "<= 1.2")):
        argv = [scopetest, "--run", "loopback", "--baud", str(bps), "--quiet"] + ["--line", "sim:wire"] * count
        wall, usage, status = median_run(argv, program, 1 if QUICK else 3 if bps == 9600 else 5)
        row(f"{count} sim:wire lines at {bps} bps on 2 cores: wall time (exit {status >> 8})", wall, limit[bps], goal,
            "s")
        if count == 256:
            line_bytes = count * 3 * 514 * 2
            row("  their CPU per line byte (0.4 us)", (usage.ru_utime + usage.ru_stime) / line_bytes * 1e6, 0.4,
                "<= 1.0", "us")
    if len(CORES) < 4:
        print(f"pty echo rack skipped: {len(CORES)} cores, the echoes need cores of their own beside the program's two")
        return
    # An echo ends when the program closes its line: new ones for each run,
    # each waited for at a link of its own (a stopped socat leaves its link).
    links = [f"{TMP}/rack-{i}" for i in range(128)]
    echoes = []

    def start_echoes():
        for link in links:
            if os.path.lexists(link):
                os.unlink(link)
        echoes[:] = [Socat(f"PTY,raw,echo=0,link={link}", "PIPE", paths=[link], cpus=core_list(CORES[2:]))
                     for link in links]

    def stop_echoes():
        for e in echoes:
            e.stop()

    argvs = {"ours": [scopetest, "--run", "loopback", "--baud", "115200", "--quiet"]}
    for link in links:
        argvs["ours"] += ["--line", link]
    if os.path.exists(minimal):
        argvs["minimal"] = [minimal, "--baud", "115200", *links]
    beside_floor("128 socat pty echoes at 115200 bps on 2 cores", argvs, program, 1 if QUICK else 5, limit[115200],
                 start_echoes, stop_echoes)
    rfc2217_rack(scopetest, minimal, program, core_list(CORES[2:]), limit[115200])


def rack_memory(scopetest, seconds, reference):
    """A rack's memory per line: burn-ins of 1, 256 and 1024 sim:wire lines
    at 9600 bps, the process's private memory sampled from /proc a few times
    a second; each rack's largest sample per line against one line's (the
    1-line rack against `reference`: (name, KiB), a peer's private memory or
    a budget), and the largest rack's last sample (half a second before
    its end) against its first (2 s in, its first loopbacks done)."""
    largest = {}
    for count in (1, 256, 1024):
        argv = [scopetest, "--run", "loopback", "--baud", "9600", "--for", f"{seconds}s", "--quiet"]
        p = subprocess.Popen(argv + ["--line", "sim:wire"] * count, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = time.monotonic()
        time.sleep(2)  # its first loopbacks done (1.6 s at 9600 bps)
        samples = []
        with SharedFiles([p.pid]):
            # Up to half a second before its end: then its runs end, and give their memory back.
            while p.poll() is None and time.monotonic() - started < seconds - 0.5:
                samples.append(memory_kib(p.pid)["private"])
                time.sleep(0.2)
        status = p.wait()
        if not samples:
            print(f"rack memory: {count} lines ended within 2 s (exit {status})")
            return
        largest[count] = max(samples)
        if count == 1:
            row(f"rack of 1 sim:wire line, burn-in (exit {status}): private memory ({reference[0]})", largest[1],
                reference[1], "<= 1.0", "KiB")
        else:
            row(f"rack of {count} sim:wire lines (exit {status}): private memory per line (1 line's)",
                largest[count] / count, largest[1], "-", "KiB")
    row(f"  1024 lines: private memory {seconds - 0.5:g} s in (at 2 s)", samples[-1], samples[0], "flat", "KiB")


def listening_ports(count):
    """Ports of 127.0.0.1 free now and below the kernel's range for the local
    ends of connections: a port from that range (what binding port 0 gives)
    can be taken by any connection made before the server binds it, the
    rack's own among them, and ser2net then serves every port but that one."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        lowest_local = int(f.read().split()[0])
    ports = []
    for port in range(lowest_local - 1, 1024, -1):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        ports.append(port)
        if len(ports) == count:
            return ports
    raise RuntimeError(f"fewer than {count} free ports below {lowest_local}")


def rfc2217_rack(scopetest, minimal, program, others, limit):
    """64 RFC 2217 lines through one ser2net (on the other cores), each in
    front of a socat pty echo: a rack grown past one host's adapters (the
    median of five racks, the server and its echoes kept between them),
    beside the minimal client through the same server. The
    server sends what its port received at once (chardelay off): by default
    it gathers up to 20 ms of it first, which holds every echo back and is
    the server's time, not the program's."""
    if not shutil.which("ser2net"):
        print("rfc2217 rack skipped: no ser2net")
        return
    echoes = []
    for i in range(64):
        link = f"{TMP}/s2n-{i}"
        echoes.append(Socat(f"PTY,raw,echo=0,link={link}", "PIPE", paths=[link], cpus=others))
    ports = listening_ports(64)
    config = f"{TMP}/ser2net.yaml"
    with open(config, "w") as f:
        for i, (echo, port) in enumerate(zip(echoes, ports)):
            f.write(f"connection: &con{i}\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                    f"  connector: serialdev,{echo.paths[0]},115200n81,local\n"
                    f"  options:\n    chardelay: false\n")
    server = subprocess.Popen(["taskset", "-c", others, "ser2net", "-n", "-d", "-c", config],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + 10
    for port in ports:
        while time.monotonic() < end:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
    time.sleep(0.5)  # the probes' connections closed on ser2net's side
    lines = [f"rfc2217://127.0.0.1:{port}" for port in ports]
    argvs = {"ours": [scopetest, "--run", "loopback", "--baud", "115200", "--quiet"]}
    for line in lines:
        argvs["ours"] += ["--line", line]
    if os.path.exists(minimal):
        argvs["minimal"] = [minimal, "--baud", "115200", *lines]
    beside_floor("64 RFC 2217 lines through one ser2net at 115200 bps on 2 cores", argvs, program,
                 1 if QUICK else 5, limit)
    server.terminate()
    try:
        server.wait(timeout=5)
    except subprocess.TimeoutExpired:  # ser2net has been seen to stay after SIGTERM
        server.kill()
        server.wait()
    for e in echoes:
        e.stop()


def noise(scopetest, seconds):
    for bps in (9600, 115200):
        link = f"{TMP}/noise-{bps}"
        p = OnScreen([scopetest, "--line", f"pty:{link}"])
        p.wait_for(b"hit Q")
        far = far_end(link)
        if bps == 115200:
            p.send(b"71")
            p.wait_for(b"Changed to 115200")
        p.send(b"51")
        select.select([far], [], [], 5)
        received, start = 0, time.monotonic()
        while time.monotonic() - start < seconds:
            if select.select([far], [], [], 0.1)[0]:
                received += len(os.read(far, 65536))
            p.drain(0)
        p.stop()
        os.close(far)
        row(f"noise mode 1 {bps} bps, {seconds:g} s: bytes at the far end", received, bps / 10 * seconds,
            ">= 0.99", "B")


def paced_flood(fd, total, stop, sent_at=None):
    """11 520 bytes a second in 16-byte bursts, as a 115200 bps port delivers
    them, until `total` bytes are written (None: until `stop`). With
    `sent_at`, each burst carries its number (`<000042>`) and the time it
    was written is kept there under it."""
    interval, written, number, next_at = 16 / 11520, 0, 0, time.monotonic()
    while (total is None or written < total) and not stop.is_set():
        next_at += interval
        delay = next_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        chunk = bytes(range(32, 48))
        if sent_at is not None:
            sent_at[number] = time.monotonic()
            chunk = b"<%06d>" % number + b"." * 8
        number += 1
        try:
            written += os.write(fd, chunk)
        except BlockingIOError:
            pass


def flood(scopetest):
    total = (64 if QUICK else 256) * 1024
    runs = {}
    for kind in ("ours", "picocom", "tio"):
        if kind != "ours" and not shutil.which(kind):
            continue
        link = pair(f"flood-{kind}")
        p = terminal(kind, scopetest, link.paths[0])
        runs[kind] = (p, link, far_end(link.paths[1]))
    stop = threading.Event()
    writers = [threading.Thread(target=paced_flood, args=(fd, total, stop)) for _, _, fd in runs.values()]
    before = {k: (cpu_seconds(p.pid), wakeups(p.pid)) for k, (p, _, _) in runs.items()}
    rss_start = status_kib(runs["ours"][0].pid, "VmRSS")
    for w in writers:
        w.start()
    drainers = [threading.Thread(target=p.drain, args=(total / 11520 + 2,)) for p, _, _ in runs.values()]
    for d in drainers:
        d.start()
    for w in writers:
        w.join()
    for d in drainers:
        d.join()
    cpu = {k: cpu_seconds(p.pid) - before[k][0] for k, (p, _, _) in runs.items()}
    woken = {k: wakeups(p.pid) - before[k][1] for k, (p, _, _) in runs.items()}
    memory = dict(zip(runs, costs([p.pid for p, _, _ in runs.values()])))
    rss_end = status_kib(runs["ours"][0].pid, "VmRSS")
    for p, link, fd in runs.values():
        p.stop()
        os.close(fd)
        link.stop()
    note = " (paced at line rate: an unpaced flood is no fair test of a UART that paces)"
    mib = total / 1048576
    for ref in ("picocom", "tio"):
        if ref in cpu:
            row(f"flood 115200 bps: CPU s per MiB vs {ref}{note if ref == 'picocom' else ''}", cpu["ours"] / mib,
                cpu[ref] / mib, "<= 0.25" if ref == "picocom" else "-", "s/MiB")
    for ref in ("picocom", "tio"):
        if ref in cpu:
            row(f"flood: CPU per wake-up vs {ref}", cpu["ours"] / max(woken["ours"], 1) * 1e6,
                cpu[ref] / max(woken[ref], 1) * 1e6, "-", "us")
    for kind, what, goal in (("private", "private memory (Private_Clean + Private_Dirty)", "<= 1.0"),
                             ("pss", "PSS", "-"), ("rss", "RSS", "-")):
        for ref in ("picocom", "tio"):
            if ref in memory:
                row(f"the flood's end: {what} vs {ref}", memory["ours"][kind], memory[ref][kind], goal, "KiB")
    return memory, rss_start, rss_end


def lag(scopetest, seconds):
    """Under a paced flood, how long a burst takes from the far end's write
    to the screen, ours and picocom's side by side; the first tenth (the
    terminal settling) left out."""
    runs = {}
    for kind in ("ours", "picocom"):
        if kind != "ours" and not shutil.which(kind):
            continue
        link = pair(f"lag-{kind}")
        runs[kind] = (terminal(kind, scopetest, link.paths[0]), link, far_end(link.paths[1]))
    stop = threading.Event()
    sent = {kind: {} for kind in runs}
    writers = [threading.Thread(target=paced_flood, args=(fd, None, stop, sent[kind])) for kind, (_, _, fd) in
               runs.items()]
    for w in writers:
        w.start()
    lags = {kind: [] for kind in runs}
    tails = {kind: b"" for kind in runs}
    by_fd = {p.fd: kind for kind, (p, _, _) in runs.items()}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for fd in select.select(list(by_fd), [], [], 0.1)[0]:
            kind = by_fd[fd]
            shown, now = tails[kind] + os.read(fd, 65536), time.monotonic()
            for m in re.finditer(rb"<(\d{6})>", shown):
                number = int(m.group(1))
                if number in sent[kind]:
                    lags[kind].append((now - sent[kind][number]) * 1e3)
            tails[kind] = shown[-8:]
    stop.set()
    for w in writers:
        w.join()
    result = {}
    for kind, (p, link, fd) in runs.items():
        p.stop()
        os.close(fd)
        link.stop()
        ordered = sorted(lags[kind][len(lags[kind]) // 10:])
        result[kind] = (statistics.median(ordered), ordered[int(len(ordered) * 0.99) - 1])
    row("paced flood 115200 bps: p99 far end to screen (a USB adapter's 16 ms timer)", result["ours"][1], 16.0,
        "<= 1.0", "ms")
    if "picocom" in result:
        row("paced flood 115200 bps: median far end to screen (picocom's)", result["ours"][0],
            result["picocom"][0], "-", "ms")


def slowed(scopetest, total):
    """A far end always ahead of the line (it writes `total` bytes at once)
    and the RX terminal at 115200 bps, with every system call of ours quick
    and then slowed by strace -f: the reads it took for each 64 KiB shown."""
    if not shutil.which("strace"):
        print("slow rows skipped: no strace")
        return
    counts = {}
    for kind, before in (("quick", []), ("slowed", ["strace", "-f", "-qq", "-o", "/dev/null"])):
        link = pair(f"slow-{kind}")
        p = OnScreen(before + [scopetest, "--line", link.paths[0]])
        p.wait_for(b"hit Q")
        p.send(b"71")
        p.wait_for(b"Changed to 115200")
        p.send(b"1")
        p.wait_for(b"press a key to stop)\r\n")
        traced = p.pid
        if before:  # the program is strace's child
            traced = int(subprocess.run(["pgrep", "-P", str(p.pid)], capture_output=True, text=True).stdout.split()[0])
        far = far_end(link.paths[1])
        start, data, sent, shown = reads(traced), bytes(range(32, 96)) * (total // 64), 0, 0
        while sent < total:
            try:
                sent += os.write(far, data[sent:])
            except BlockingIOError:
                shown += p.drain(0.01)
        end = time.monotonic() + total / 11520 * 2 + 5
        while shown < total and time.monotonic() < end:
            shown += p.drain(0.2)
        counts[kind] = (reads(traced) - start) * 65536 / total
        if traced != p.pid:
            os.kill(traced, signal.SIGTERM)
        p.stop()
        os.close(far)
        link.stop()
    row("line always ahead, every call slowed (strace -f): reads per 64 KiB (unslowed)", counts["slowed"],
        counts["quick"], "<= 2.0", "")


def idle(scopetest, seconds):
    silent = pair("idle")
    menu = OnScreen([scopetest, "--line", "sim:silent"])
    menu.wait_for(b"hit Q")
    rx = OnScreen([scopetest, "--line", "sim:silent"])
    rx.wait_for(b"hit Q")
    rx.send(b"1")
    rx.wait_for(b"stop)")
    pico = OnScreen(["picocom", "-q", "-b", "115200", silent.paths[0]])
    time.sleep(0.5)
    procs = {"ours, menu": menu, "ours, RX terminal": rx, "picocom": pico}
    before = {k: (cpu_ticks(p.pid), wakeups(p.pid)) for k, p in procs.items()}
    time.sleep(seconds)
    after = {k: (cpu_ticks(p.pid), wakeups(p.pid)) for k, p in procs.items()}
    for p in procs.values():
        p.stop()
    silent.stop()
    ref = after["picocom"][1] - before["picocom"][1]
    for k in ("ours, menu", "ours, RX terminal"):
        row(f"idle {seconds:g} s, {k}: wake-ups (picocom's)", after[k][1] - before[k][1], ref, "none", "")
        row(f"idle {seconds:g} s, {k}: CPU ticks (picocom's)", after[k][0] - before[k][0],
            after["picocom"][0] - before["picocom"][0], "none", "")


def latency(scopetest, samples):
    """Byte to glyph, ours and picocom's samples taken in turn, so that both
    see the same moments of the machine: taken one program after the other,
    the ratio of the medians went from 0.80 to 1.69 over seven runs."""
    runs = {}
    for kind in ("ours", "picocom"):
        link = pair(f"latency-{kind}")
        runs[kind] = (terminal(kind, scopetest, link.paths[0]), link, far_end(link.paths[1]))
    times = {kind: [] for kind in runs}
    for i in range(samples):
        for kind, (p, _, fd) in runs.items():
            start = time.perf_counter()
            os.write(fd, bytes([65 + i % 26]))
            select.select([p.fd], [], [], 1)
            times[kind].append((time.perf_counter() - start) * 1e6)
            os.read(p.fd, 4096)
            time.sleep(0.002)
    result = {}
    for kind, (p, link, fd) in runs.items():
        p.stop()
        os.close(fd)
        link.stop()
        ordered = sorted(times[kind])
        result[kind] = (statistics.median(ordered), ordered[int(len(ordered) * 0.99) - 1])
    row("latency 115200 bps: median byte to glyph (picocom's)", result["ours"][0], result["picocom"][0], "-", "us")
    row("latency 115200 bps: p99 byte to glyph (picocom's + 87 us)", result["ours"][1], result["picocom"][1] + 86.8,
        "<= 1.0", "us")


def reconnect(scopetest, gap, returns):
    """A socat link taken away for `gap` seconds and made again at the same
    path: wake-ups while it is away; then `returns` times taken away and
    made again, and the longest time from the link being there again to
    the program saying so (ours: "is back", tio: "Connected"), since a
    return held up now and then is what an operator meets."""
    result = {}
    for kind, argv, back in (("ours", [scopetest, "--line"], b"is back"), ("tio", ["tio", "-b", "115200"],
                                                                           b"Connected")):
        link = pair(f"reconnect-{kind}")
        p = OnScreen([*argv, link.paths[0]])
        time.sleep(0.5)
        away, longest = 0, 0
        for i in range(returns):
            link.proc.kill()
            link.proc.wait()
            for path in link.paths:
                if os.path.lexists(path):
                    os.unlink(path)
            time.sleep(0.5 if i == 0 else 0.3)
            p.drain(0.1)
            p.seen = b""
            if i == 0:
                before = wakeups(p.pid)
                time.sleep(gap)
                away = wakeups(p.pid) - before
            link = pair(f"reconnect-{kind}", every=0.0002)  # `made` within 0.2 ms of the links
            made = time.perf_counter()
            p.wait_for(back, timeout=10)
            longest = max(longest, (time.perf_counter() - made) * 1000)
        result[kind] = (away / gap, longest)
        p.stop()
        link.stop()
    row(f"line away {gap:g} s: wake-ups per second (tio's)", result["ours"][0], result["tio"][0], "none", "")
    row(f"line back: link made to told, the longest of {returns}, ms (tio's)", result["ours"][1], result["tio"][1],
        "<= 50 ms", "ms")


def spawned_first_byte_ms(argv):
    """From starting a program on a new pseudo-terminal of ours to its first
    screen byte. posix_spawn (a vfork) rather than a fork of this process,
    whose copy alone takes longer than the program's start."""
    master, slave = os.openpty()
    name = os.ttyname(slave)
    os.close(slave)
    actions = [(os.POSIX_SPAWN_OPEN, 0, name, os.O_RDWR, 0), (os.POSIX_SPAWN_DUP2, 0, 1),
               (os.POSIX_SPAWN_DUP2, 0, 2), (os.POSIX_SPAWN_CLOSE, master)]
    started = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions, setsid=True)
    select.select([master], [], [], 5)
    took = (time.perf_counter() - started) * 1000
    os.kill(pid, signal.SIGTERM)
    end = time.monotonic() + 2
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        try:
            if select.select([master], [], [], 0.02)[0]:
                os.read(master, 65536)
        except OSError:
            pass
        if time.monotonic() > end:  # picocom stopped during its start has been seen to stay
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            break
    os.close(master)
    return took


def startup(scopetest, trivial, runs):
    """From start to the first screen byte, ours, picocom's, tio's and a
    trivial C program's (bench/trivial.c, linked as ours is: what any
    program of this link pays, the kernel's exec and the loader), taken in
    turn."""
    silent = pair("startup")
    programs = {"ours": [scopetest, "--line", "sim:silent"], "picocom": ["picocom", "-b", "115200", silent.paths[0]],
                "tio": ["tio", "-b", "115200", silent.paths[0]]}
    if os.path.exists(trivial):
        programs["trivial"] = [trivial]
    else:
        print(f"start-up floor skipped: no {trivial} (bench/run builds it)")
    times = {k: [] for k in programs}
    for _ in range(runs):
        for kind, argv in programs.items():
            times[kind].append(spawned_first_byte_ms(argv))
    silent.stop()
    if "trivial" in times:
        row("start-up to first screen byte, median (a trivial C program linked the same way)",
            statistics.median(times["ours"]), statistics.median(times["trivial"]), "<= 1.1", "ms")
    for ref in ("picocom", "tio"):
        row(f"start-up to first screen byte, median (vs {ref})", statistics.median(times["ours"]),
            statistics.median(times[ref]), "<= 0.8", "ms")


def burn_in(scopetest, seconds):
    """Memory over a long burn-in on sim:wire at 115200 bps: private and
    resident memory sampled every few seconds from /proc while it runs, its
    first sample (a second in, the first loopbacks done) against its last,
    and the largest private sample."""
    p = subprocess.Popen([scopetest, "--run", "loopback", "--line", "sim:wire", "--baud", "115200", "--for",
                          f"{seconds}s", "--quiet", "--report", "json"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    time.sleep(1)
    samples = []
    with SharedFiles([p.pid]):
        while p.poll() is None:
            try:
                samples.append((status_kib(p.pid, "VmRSS"), memory_kib(p.pid)["private"]))
            except (OSError, StopIteration, KeyError):  # it ended meanwhile
                break
            time.sleep(min(10, seconds / 30))
    report = json.loads(p.communicate()[0])["lines"][0]["burn_in"]
    rss = [r for r, _ in samples]
    private = [m for _, m in samples]
    print(f"burn-in: {report['loopbacks']} loopbacks, {report['bytes_received']} bytes back in "
          f"{report['elapsed_s']:.0f} s; RSS KiB min {min(rss)}, max {max(rss)} over {len(rss)} samples")
    minutes = seconds / 60
    row(f"burn-in {minutes:g} min sim:wire 115200 bps: private memory at its end (at 1 s)", private[-1], private[0],
        "flat", "KiB")
    row("the same: RSS at its end (at 1 s)", rss[-1], rss[0], "flat", "KiB")
    row("the same: the largest private memory sample (against 2 MiB)", max(private), 2048, "<= 1.0", "KiB")


def wanted(group):
    return ONLY is None or group in ONLY


def main():
    global QUICK, ONLY, CORES, TMP
    QUICK = "--quick" in sys.argv
    ONLY = sys.argv[sys.argv.index("--only") + 1].split(",") if "--only" in sys.argv else None
    CORES = parse_cores(sys.argv[sys.argv.index("--cores") + 1]) if "--cores" in sys.argv else list(
        range(os.cpu_count() or 1))
    os.sched_setaffinity(0, CORES)  # and so every program started from here
    TMP = tempfile.mkdtemp(prefix="scopetest-bench-")
    scopetest = os.path.abspath(sys.argv[1])
    trivial = os.path.abspath(sys.argv[sys.argv.index("--trivial") + 1]) if "--trivial" in sys.argv else \
        os.path.join(os.path.dirname(scopetest), "trivial")
    minimal = os.path.abspath(sys.argv[sys.argv.index("--minimal") + 1]) if "--minimal" in sys.argv else \
        os.path.join(os.path.dirname(scopetest), "minimal_client")
    loopback_memory = None
    if wanted("loopback"):
        loopback_memory = loopbacks(scopetest)
    if wanted("cost"):
        loopback_cost(scopetest)
    if wanted("rack"):
        rack(scopetest, minimal)
    if wanted("noise"):
        noise(scopetest, 3 if QUICK else 10)
    # Private memory is compared with picocom's at the flood's end, or
    # without the flood with a budget of 2 MiB.
    reference = ("against 2 MiB", 2048)
    if wanted("flood"):
        memory, rss_start, rss_end = flood(scopetest)
        if "picocom" in memory:
            reference = ("picocom's at the flood's end", memory["picocom"]["private"])
        row("RSS at the flood's end (at its start)", rss_end, rss_start, "flat", "KiB")
    if loopback_memory:
        row(f"loopback run, while its report waits: private memory ({reference[0]})", loopback_memory["private"],
            reference[1], "<= 1.0", "KiB")
    if wanted("rackmemory"):
        rack_memory(scopetest, 4 if QUICK else 10, reference)
    if wanted("lag"):
        lag(scopetest, 4 if QUICK else 15)
    if wanted("slow"):
        slowed(scopetest, (32 if QUICK else 64) * 1024)
    if wanted("idle"):
        idle(scopetest, 3 if QUICK else 10)
    if wanted("latency"):
        latency(scopetest, 100 if QUICK else 500)
    if wanted("reconnect"):
        reconnect(scopetest, 2 if QUICK else 5, 5 if QUICK else 20)
    if wanted("startup"):
        startup(scopetest, trivial, 10 if QUICK else 20)
    if wanted("tap"):
        import tap
        tap.round_trips(sys.modules[__name__], scopetest, 50 if QUICK else 300)
        tap.idle(sys.modules[__name__], scopetest, 3 if QUICK else 10)
        tap.flood(sys.modules[__name__], scopetest, 3 if QUICK else 10)
    if ONLY and "burnin" in ONLY:
        burn_in(scopetest, 60 if QUICK else 600)
    print(f"{'figure':78} {'ours':>11} {'reference':>11} {'ratio':>7}  goal")
    for figure, ours, ref, ratio, goal, unit in ROWS:
        print(f"{figure:78} {ours:11.4g} {ref:11.4g} {ratio:7.3f}  {goal} {unit}")
    shutil.rmtree(TMP, ignore_errors=True)


if __name__ == "__main__":
    main()
