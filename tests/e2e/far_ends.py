"""Far ends of every shape, each on a thread of its own, on a descriptor
(one end of a pseudo-terminal, or a TCP connection it accepts):

  byte echo      every byte written back alone, as it comes
  store forward  each 514 bytes written back in one write, as an instrument
                 or a Modbus slave that takes a whole frame before it answers
  packets        what comes written back in packets of at most 64 bytes, one
                 a millisecond, as a USB adapter hands a stream over
  write once     after a silence, N bytes in one write
  packet source  after a silence, N bytes in 64-byte packets, one a millisecond
  drip           every byte written back alone, one each `silence` seconds,
                 as a far end that answers slowly (`written` counts them)

and the socat PIPE echo, which is socat itself."""
import os
import select
import socket
import subprocess
import termios
import threading
import time
import tty

PACKET = 64
FRAME = 514


def pattern(count):
    """Printable bytes that count on (so a loss or a repeat shows), each drawn
    as itself by the RX terminal."""
    return bytes(0x21 + i % 94 for i in range(count))


class FarEnd(threading.Thread):
    """A shape on a descriptor it opens itself once `open_fd` can (a pty's
    path, or a listening TCP socket's first connection)."""

    def __init__(self, shape, open_fd, count=0, silence=0.0):
        super().__init__(daemon=True)
        self.shape, self.open_fd, self.count, self.silence = shape, open_fd, count, silence
        self.running = True
        self.written = 0
        self.ready = threading.Event()
        self.error = None
        self.start()

    def stop(self):
        self.running = False
        self.join(timeout=20)

    def run(self):
        try:
            fd = self.open_fd()
        except OSError as e:
            self.error = e
            self.ready.set()
            return
        self.ready.set()
        try:
            getattr(self, "_" + self.shape.replace(" ", "_"))(fd)
        except OSError:
            pass  # the program went
        finally:
            os.close(fd)

    def _read(self, fd, timeout):
        if not select.select([fd], [], [], timeout)[0]:
            return b""
        try:
            data = os.read(fd, 4096)
        except BlockingIOError:
            return b""
        if not data:
            raise OSError("closed")
        return data

    def _write_all(self, fd, data):
        view = memoryview(data)
        while view and self.running:
            try:
                view = view[os.write(fd, view):]
            except BlockingIOError:
                select.select([], [fd], [], 0.1)

    def _byte_echo(self, fd):
        while self.running:
            for b in self._read(fd, 0.05):
                self._write_all(fd, bytes([b]))

    def _store_forward(self, fd):
        held = b""
        while self.running:
            held += self._read(fd, 0.05)
            while len(held) >= FRAME:
                self._write_all(fd, held[:FRAME])
                held = held[FRAME:]

    def _packets(self, fd):
        held, next_at = b"", time.monotonic()
        while self.running:
            held += self._read(fd, 0.0005 if held else 0.05)
            now = time.monotonic()
            if held and now >= next_at:
                self._write_all(fd, held[:PACKET])
                held = held[PACKET:]
                next_at = now + 0.001

    def _write_once(self, fd):
        time.sleep(self.silence)
        self._write_all(fd, pattern(self.count))
        while self.running:
            self._read(fd, 0.05)

    def _packet_source(self, fd):
        time.sleep(self.silence)
        data = pattern(self.count)
        for at in range(0, len(data), PACKET):
            if not self.running:
                break
            self._write_all(fd, data[at:at + PACKET])
            time.sleep(0.001)
        while self.running:
            self._read(fd, 0.05)


    def _drip(self, fd):
        held = b""
        while self.running:
            held += self._read(fd, 0 if held else 0.05)
            if held:
                time.sleep(self.silence)
                self._write_all(fd, held[:1])
                held = held[1:]
                self.written += 1


def tty_opener(path, deadline=20):
    """Opens a pseudo-terminal's path raw once it is there (without throwing
    away what waits: TCSANOW)."""
    def open_fd():
        end = time.monotonic() + deadline
        while not os.path.exists(path):
            if time.monotonic() > end:
                raise OSError(f"{path} never came")
            time.sleep(0.01)
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(fd, termios.TCSANOW)
        return fd
    return open_fd


def tcp_opener(listener, deadline=20):
    """The first connection a listening socket takes."""
    def open_fd():
        listener.settimeout(deadline)
        conn, _ = listener.accept()
        conn.setblocking(False)
        return os.dup(conn.detach())
    return open_fd


def listener():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s


def socat_pipe(address):
    """socat echoing every byte on `address` back (its PIPE)."""
    return subprocess.Popen(["socat", address, "PIPE"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def holds_open(pid, path):
    """Whether process `pid` holds what `path` names (links followed) open."""
    target = os.path.realpath(path)
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in descriptors:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                return True
        except OSError:
            pass  # closed meanwhile
    return False
