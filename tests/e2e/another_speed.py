"""A far end at another speed than the line's, as a wire between two UARTs
would make it: an echo that hears the line's bytes at its own speed and
sends what it heard back at that speed, which the line then hears at its
own. Each UART in 8N1, sampling each bit in its middle from the falling
edge of a start bit; after a break (a character of zeros without its stop
bit) it waits for the line to go high. Given a pseudo-terminal, which
counts no framing errors, so that only the answer tells of the speeds."""
import bisect
import os
import select
import threading


def _wire(data, bps):
    """The line's levels, sent back to back at `bps`: the times at which it
    changes, and its level from each (idle high before and after)."""
    times, levels, bit = [0.0], [1], 1.0 / bps
    t = 0.0
    for byte in data:
        for level in [0] + [(byte >> k) & 1 for k in range(8)] + [1]:
            if level != levels[-1]:
                times.append(t)
                levels.append(level)
            t += bit
    return times, levels, t


def heard(data, sent_bps, heard_bps):
    """What a UART at `heard_bps` makes of `data` sent at `sent_bps`."""
    times, levels, end = _wire(data, sent_bps)
    level = lambda t: levels[bisect.bisect_right(times, t) - 1]
    bit, out = 1.0 / heard_bps, []
    t = 0.0
    while t < end:
        falling = next((times[i] for i in range(bisect.bisect_right(times, t), len(times))
                        if levels[i] == 0), None) if level(t) else t
        if falling is None:
            break
        if level(falling + bit / 2):  # a glitch, not a start bit
            t = falling + bit / 2
            continue
        byte = sum(level(falling + bit * (1.5 + k)) << k for k in range(8))
        stop = level(falling + bit * 9.5)
        out.append(byte)
        t = falling + bit * 9.5
        if not stop and byte == 0:  # a break: no start bit until the line is high again
            rising = next((times[i] for i in range(bisect.bisect_right(times, t), len(times)) if levels[i]), end)
            t = rising
    return bytes(out)


class AnotherSpeedEcho:
    """On one end of a pseudo-terminal pair: each burst the line sends (its
    bytes until a quiet of 20 ms), heard at `far_bps` and sent back so."""

    def __init__(self, path, line_bps, far_bps):
        self.line_bps, self.far_bps = line_bps, far_bps
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        burst = b""
        while not self.stopping:
            ready, _, _ = select.select([self.fd], [], [], 0.02)
            if ready:
                burst += os.read(self.fd, 4096)
            elif burst:
                far = heard(burst, self.line_bps, self.far_bps)
                os.write(self.fd, heard(far, self.far_bps, self.line_bps))
                burst = b""

    def stop(self):
        self.stopping = True
        self.thread.join(timeout=20)
        os.close(self.fd)
