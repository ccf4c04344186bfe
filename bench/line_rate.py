"""How close the program comes to the line-rate limit.

Rows:
  loopback on sim:wire: wall time of the three test frames (from the 00% on
    the screen to the 100%) / the line-rate limit, 3 x 514 bytes of 10 bits
    (on a wire the answer overlaps the send);
  noise mode 1: bytes the far end (a pseudo-terminal the benchmark reads)
    received in a fixed window / the bytes the line rate allows.
usage: line_rate.py SCOPETEST [--noise-seconds N]"""
import os
import select
import subprocess
import sys
import tempfile
import time


def loopback_seconds(scopetest, bps):
    """Wall time from the runner's 00% to its 100%, read off the screen as it comes."""
    proc = subprocess.Popen([scopetest, "--line", "sim:wire", "--run", "loopback", "--baud", str(bps)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    seen, start, end = b"", None, None
    while True:
        chunk = os.read(proc.stdout.fileno(), 65536)
        now = time.monotonic()
        if not chunk:
            break
        seen += chunk
        if start is None and b"00%" in seen:
            start = now
        if end is None and b"100%" in seen:
            end = now
    proc.wait()
    if proc.returncode != 0 or start is None or end is None:
        raise RuntimeError(f"loopback at {bps} did not pass")
    return end - start


def noise_bytes(scopetest, bps, seconds):
    """Bytes the far end receives in `seconds` of noise mode 1 at `bps`."""
    link = os.path.join(tempfile.mkdtemp(prefix="scopetest-bench-"), "line")
    keys = ("71" if bps == 115200 else "") + "51"
    proc = subprocess.Popen([scopetest, "--line", f"pty:{link}"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists(link):
        if time.monotonic() > deadline:
            raise RuntimeError("no pseudo-terminal")
        time.sleep(0.01)
    far = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    proc.stdin.write(keys.encode())
    proc.stdin.flush()
    received, first = 0, None
    while True:
        ready, _, _ = select.select([far], [], [], 5)
        now = time.monotonic()
        if not ready:
            break
        if first is not None and now - first >= seconds:
            break
        data = os.read(far, 65536)
        if first is None:
            first = now
            continue  # the window opens with the first burst
        received += len(data)
    proc.stdin.write(b"xq")
    proc.stdin.flush()
    proc.wait(timeout=10)
    os.close(far)
    return received


def main():
    scopetest = sys.argv[1]
    noise_seconds = float(sys.argv[sys.argv.index("--noise-seconds") + 1]) if "--noise-seconds" in sys.argv else 10
    rows = []
    for bps in (9600, 115200):
        limit = 3 * 514 * 10 / bps
        took = loopback_seconds(scopetest, bps)
        rows.append((f"loopback sim:wire {bps} bps (s)", took, limit, took / limit, "<= 1.03"))
    for bps in (9600, 115200):
        got = noise_bytes(scopetest, bps, noise_seconds)
        allowed = bps / 10 * noise_seconds
        rows.append((f"noise mode 1 {bps} bps, {noise_seconds:g} s (bytes)", got, allowed, got / allowed, ">= 0.99"))
    print(f"{'figure':44} {'ours':>12} {'reference':>12} {'ratio':>7}  goal")
    for name, ours, ref, ratio, goal in rows:
        print(f"{name:44} {ours:12.4f} {ref:12.4f} {ratio:7.3f}  {goal}")


if __name__ == "__main__":
    main()
