"""The tap's rows of the benchmark table (suite.py --only tap): a pymodbus
master's round trip to the test's slave through the tap against the same
on a socat pair directly, at 9600 and 115200 bps; two quiet lines' wake-ups
and CPU; the CPU of a flood both ways at once.

A pseudo-terminal pair moves a write at once, where a wire takes a
character time a byte; the tap moves each side's bytes at the line's speed
(as a wire between the master and the slave would), so the direct round
trip on a wire of that speed is the pair's plus the exchange's wire time:
the request's 8 bytes and the answer's 25. The tap's bound is 1.1 times
that and two characters more. Samples through the tap and direct are taken
in turn, so that both see the same moments of the machine, each after a
pause longer than the silent interval, which pymodbus' master otherwise
waits out before it sends when its last frame was sooner."""
import os
import select
import statistics
import subprocess
import threading
import time

SLAVE = os.path.join(os.path.dirname(__file__), "../tests/e2e/modbus_slave.py")
EXCHANGE_BYTES = 8 + 25  # a read of ten registers and its answer


def _slave(path):
    slave = subprocess.Popen(["/usr/bin/python3", SLAVE, path], stderr=subprocess.PIPE, text=True)
    assert slave.stderr.readline().strip() == "ready"
    return slave


def _tap(scopetest, device, app, bps, *more):
    program = subprocess.Popen([scopetest, device, "--tap", f"pty:{app}", "-b", str(bps), "-q", *more],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(app):
        time.sleep(0.01)
    return program


def _stop(*procs):
    for p in procs:
        p.terminate()
        p.wait()


def round_trips(suite, scopetest, samples):
    from pymodbus.client import ModbusSerialClient
    from pymodbus.transaction import ModbusRtuFramer
    for bps in (9600, 115200):
        char_ms = 10_000 / bps
        direct, device = suite.pair(f"tap-direct-{bps}"), suite.pair(f"tap-device-{bps}")
        app = f"{suite.TMP}/tap-app-{bps}"
        slaves = [_slave(direct.paths[1]), _slave(device.paths[1])]
        tap = _tap(scopetest, device.paths[0], app, bps)
        masters = {"direct": ModbusSerialClient(direct.paths[0], framer=ModbusRtuFramer, baudrate=bps, timeout=1),
                   "tap": ModbusSerialClient(app, framer=ModbusRtuFramer, baudrate=bps, timeout=1)}
        times = {kind: [] for kind in masters}
        for master in masters.values():
            master.connect()
            master.read_holding_registers(0, 10, slave=1)  # each side's first, which opens it
        for _ in range(samples):
            for kind, master in masters.items():
                # Past pymodbus' own wait for the silent interval since its last frame (1.75 ms above 19200 bps).
                time.sleep(0.005 + 4 * char_ms / 1000)
                began = time.perf_counter()
                answer = master.read_holding_registers(0, 10, slave=1)
                times[kind].append((time.perf_counter() - began) * 1000)
                assert not answer.isError(), answer
        for master in masters.values():
            master.close()
        _stop(tap, *slaves, direct.proc, device.proc)
        pty_ms, tap_ms = statistics.median(times["direct"]), statistics.median(times["tap"])
        wire_ms = pty_ms + EXCHANGE_BYTES * char_ms
        suite.row(f"tap {bps} bps: median round trip, pymodbus master to slave (direct on a pty pair)", tap_ms,
                  pty_ms, "-", "ms")
        suite.row(f"tap {bps} bps: the same (direct on a wire: the pair's + {EXCHANGE_BYTES} characters)", tap_ms,
                  wire_ms, "-", "ms")
        suite.row(f"tap {bps} bps: the same (1.1 x direct on a wire + 2 characters)", tap_ms,
                  1.1 * wire_ms + 2 * char_ms, "<= 1.0", "ms")
        suite.row(f"tap {bps} bps: added beyond the wire's time (2 characters)", tap_ms - wire_ms, 2 * char_ms,
                  "-", "ms")


def idle(suite, scopetest, seconds):
    device = suite.pair("tap-idle")
    app = f"{suite.TMP}/tap-idle-app"
    tap = _tap(scopetest, device.paths[0], app, 9600)
    time.sleep(1)
    before = suite.cpu_ticks(tap.pid), suite.wakeups(tap.pid)
    time.sleep(seconds)
    after = suite.cpu_ticks(tap.pid), suite.wakeups(tap.pid)
    _stop(tap, device.proc)
    suite.row(f"tap idle {seconds:g} s, both lines quiet: wake-ups (none)", after[1] - before[1], 0, "none", "")
    suite.row(f"tap idle {seconds:g} s, both lines quiet: CPU ticks (none)", after[0] - before[0], 0, "none", "")


def flood(suite, scopetest, seconds):
    """Both far ends send as fast as the kernel takes it, at 115200 bps, for that long."""
    device = suite.pair("tap-flood")
    app = f"{suite.TMP}/tap-flood-app"
    tap = _tap(scopetest, device.paths[0], app, 115200)
    ends = [suite.far_end(device.paths[1]), suite.far_end(app)]
    stop = threading.Event()
    moved = [0, 0]

    def send(fd):
        block = bytes(range(256)) * 16
        while not stop.is_set():
            if select.select([], [fd], [], 0.1)[1]:
                try:
                    os.write(fd, block)
                except BlockingIOError:
                    pass

    def take(fd, i):
        while not stop.is_set():
            if select.select([fd], [], [], 0.1)[0]:
                try:
                    moved[i] += len(os.read(fd, 65536))
                except BlockingIOError:
                    pass

    threads = [threading.Thread(target=send, args=(fd,)) for fd in ends]
    threads += [threading.Thread(target=take, args=(ends[1 - i], i)) for i in (0, 1)]
    for t in threads:
        t.start()
    time.sleep(1)
    cpu, wakes, began, got = suite.cpu_seconds(tap.pid), suite.wakeups(tap.pid), time.perf_counter(), list(moved)
    time.sleep(seconds)
    cpu = suite.cpu_seconds(tap.pid) - cpu
    wakes = suite.wakeups(tap.pid) - wakes
    took = time.perf_counter() - began
    got = [moved[i] - got[i] for i in (0, 1)]
    stop.set()
    for t in threads:
        t.join()
    for fd in ends:
        os.close(fd)
    _stop(tap, device.proc)
    line_rate = 11520 * took
    suite.row("tap flood both ways at 115200 bps: bytes a way (the line's rate)", min(got), line_rate, "~ 1.0", "")
    suite.row("tap flood both ways at 115200 bps: CPU share (of a core)", cpu / took, 1, "-", "")
    suite.row("tap flood both ways at 115200 bps: wake-ups per byte a way (one a character)", wakes / min(got),
              1, "-", "")
