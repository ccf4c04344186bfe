"""TCP servers on 127.0.0.1 that misbehave on purpose, for the tcp: and
rfc2217:// lines, and what a process costs meanwhile.

Each server takes one connection and plays one behaviour on it until
stopped: a flood of one chunk again and again (reading what the client
sends, or never reading it), or a negotiation loop that answers each of
the client's offers by turning the option on, off and on again. A flood of
plain data is the yardstick the others are compared with."""
import os
import select
import socket
import threading
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
COM_PORT_OPTION = 44

# The scripted behaviours: (chunk sent again and again, whether the client's bytes are read).
DATA = bytes(i % 255 for i in range(4096))  # no 0xFF, so the same bytes on a raw and a telnet line
ANSWER = bytes([IAC, SB, COM_PORT_OPTION, 101, IAC, SE])  # SET-BAUDRATE answered, with no value
REQUESTS = bytes([IAC, DO, 5, IAC, WILL, 7])  # requests for options the client refuses
ENDLESS_SUB = b"x" * 4096  # sent after one IAC SB COM-PORT-OPTION that is never closed
DO_FLOOD = bytes(b for option in range(256) for b in (IAC, DO, option))

PAUSE_S = 0.3  # between the first bytes and the flood

FLOODS = {
    "data flood": (b"", DATA, True),
    "answer flood": (b"", ANSWER * 64, True),
    "unread request flood": (b"", REQUESTS * 64, False),
    "endless subnegotiation": (bytes([IAC, SB, COM_PORT_OPTION, 1]), ENDLESS_SUB, True),
    "IAC DO flood": (b"", DO_FLOOD, True),
}


class HostileServer:
    """Listens on a free port of 127.0.0.1; the first client gets
    `behaviour`: a name in FLOODS, or "negotiation loop"."""

    def __init__(self, behaviour):
        self.behaviour = behaviour
        self.server = socket.socket()
        if behaviour in FLOODS and not FLOODS[behaviour][2]:
            # A small window, so that what the client sends backs up within a second.
            self.server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.port = self.server.getsockname()[1]
        self.stopping = threading.Event()
        self.sent = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.server.settimeout(30)
        try:
            conn, _ = self.server.accept()
        except OSError:
            return
        with conn:
            conn.setblocking(False)
            try:
                if self.behaviour == "negotiation loop":
                    self._toggle_every_offer(conn)
                else:
                    self._flood(conn, *FLOODS[self.behaviour])
            except OSError:
                pass  # the client went away

    def _flood(self, conn, first, chunk, reads):
        # A few bytes first, then a pause: the client reads them at once, so
        # the flood's first read is a backlog of the line's time since then,
        # not the most a pass may take of a line quiet since the start.
        prelude = first or chunk[:6]
        conn.sendall(prelude)
        self.sent += len(prelude)
        self.stopping.wait(PAUSE_S)
        pending = memoryview(chunk if first else chunk[6:])
        while not self.stopping.is_set():
            readable, writable, _ = select.select([conn] if reads else [], [conn], [], 0.1)
            if readable and not conn.recv(65536):
                return
            if writable:
                n = conn.send(pending)
                self.sent += n
                pending = pending[n:] or memoryview(chunk)

    def _toggle_every_offer(self, conn):
        # The client's WILL X gets DO X, DONT X, DO X: agreed, taken back and
        # asked again, so a client that answers every change offers again.
        state, out = None, bytearray()
        while not self.stopping.is_set():
            readable, writable, _ = select.select([conn], [conn] if out else [], [], 0.1)
            if readable:
                data = conn.recv(65536)
                if not data:
                    return
                for b in data:
                    if state == WILL:
                        out += bytes([IAC, DO, b, IAC, DONT, b, IAC, DO, b])
                        state = None
                    elif state == IAC:
                        state = WILL if b == WILL else None
                    elif b == IAC:
                        state = IAC
            if writable and out:
                n = conn.send(out)
                self.sent += n
                del out[:n]

    def stop(self):
        self.stopping.set()
        self.server.close()
        self.thread.join(timeout=10)


def rss_kib(pid, key="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key + ":"))


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cost(pid, seconds):
    """Over `seconds`: the share of one core the process used, and its
    resident memory at the end and at its peak (KiB)."""
    ticks, started = cpu_ticks(pid), time.monotonic()
    time.sleep(seconds)
    used = (cpu_ticks(pid) - ticks) / os.sysconf("SC_CLK_TCK")
    return used / (time.monotonic() - started), rss_kib(pid), rss_kib(pid, "VmHWM")
