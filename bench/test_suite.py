"""The benchmark harness itself: what it reads of a process from /proc stays
right, and raises nothing, when threads of that process end while it reads,
--cores lists what taskset would, a command is run on the cores given, a
process's private memory counts the pages of its libraries as shared but
those of its own program, and the racks' floor (minimal_client.c) sends
the program's three frames, at no more than the line's speed, and fails a
line whose echo is wrong or missing."""
import glob
import os
import select
import socket
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import suite  # noqa: E402

# Threads that start and end as fast as they can, for as long as it runs.
CHURN = """
import threading
while True:
    threads = [threading.Thread(target=sum, args=(range(2000),)) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
"""


class ThreadsThatEnd(unittest.TestCase):
    def test_a_thread_gone_between_the_listing_and_the_read_is_left_out(self):
        # The race made certain: the listing names a thread that has ended.
        idle = subprocess.Popen(["sleep", "30"])
        try:
            real = glob.glob
            # Counted once it sleeps: its start (the exec) costs CPU of its own.
            counted = None
            for _ in range(500):
                with open(f"/proc/{idle.pid}/stat") as f:
                    asleep = f.read().rsplit(")", 1)[1].split()[0] == "S"
                now = (suite.cpu_seconds(idle.pid), suite.wakeups(idle.pid))
                if asleep and now == counted:
                    break
                counted = now
                time.sleep(0.01)
            with mock.patch.object(suite.glob, "glob", lambda pattern: real(pattern) + [
                    pattern.replace("*", "999999999")]):
                self.assertEqual((suite.cpu_seconds(idle.pid), suite.wakeups(idle.pid)), counted)
        finally:
            idle.kill()
            idle.wait()

    def test_a_process_whose_threads_come_and_go_is_sampled_without_error(self):
        churn = subprocess.Popen([sys.executable, "-c", CHURN])
        try:
            for _ in range(2000):
                self.assertGreaterEqual(suite.cpu_seconds(churn.pid), 0)
                self.assertGreaterEqual(suite.wakeups(churn.pid), 0)
                self.assertGreaterEqual(suite.reads(churn.pid), 0)
        finally:
            churn.kill()
            churn.wait()


class Cores(unittest.TestCase):
    def test_lists_as_taskset_takes_them(self):
        for text, cores in (("0", [0]), ("0-3", [0, 1, 2, 3]), ("2,3,8-10", [2, 3, 8, 9, 10]), ("1,1-2", [1, 2])):
            self.assertEqual(suite.parse_cores(text), cores, text)
        self.assertEqual(suite.core_list([0, 1, 5]), "0,1,5")

    def test_a_command_runs_on_the_cores_given_and_this_process_keeps_its_own(self):
        mine = os.sched_getaffinity(0)
        one = min(mine)
        # The command's exit status is the number of processors it may use.
        _, _, status = suite.headless(["sh", "-c", "exit $(nproc)"], cpus=str(one))
        self.assertEqual(status >> 8, 1)
        self.assertEqual(os.sched_getaffinity(0), mine)


class InTurn(unittest.TestCase):
    def test_commands_take_turns_and_each_gets_its_median_and_worst_status(self):
        order = []
        walls = {"ours": iter([0.30, 0.10, 0.20]), "floor": iter([0.5, 0.4, 0.6])}

        def run(argv, cpus):
            order.append(argv[0])
            return next(walls[argv[0]]), None, 256 if (argv[0], len(order)) == ("floor", 2) else 0

        with mock.patch.object(suite, "headless", run):
            taken = suite.runs_in_turn({"ours": ["ours"], "floor": ["floor"]}, "0", 3)
        # Each round in the reverse order of the one before.
        self.assertEqual(order, ["ours", "floor", "floor", "ours", "ours", "floor"])
        self.assertEqual(suite.median_of(taken["ours"])[::2], (0.20, 0))
        self.assertEqual(suite.median_of(taken["floor"])[::2], (0.5, 256))


class Ports(unittest.TestCase):
    def test_servers_listen_below_the_range_of_connections_local_ends(self):
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            lowest_local = int(f.read().split()[0])
        ports = suite.listening_ports(64)
        self.assertEqual(len(set(ports)), 64)
        self.assertLess(max(ports), lowest_local)


def private_kib_of(pid, path):
    """The private pages (clean and dirty) of the mappings of one file."""
    total, current = 0, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and not parts[0].endswith(":"):
                current = parts[5] if len(parts) > 5 else None
            elif current == path and parts[0] in ("Private_Clean:", "Private_Dirty:"):
                total += int(parts[1])
    return total


class SharedMemory(unittest.TestCase):
    def test_a_library_no_other_process_maps_is_shared_and_the_program_is_not(self):
        # Copies no other process maps: a program, and a library it loads.
        folder = tempfile.mkdtemp()
        try:
            program, library = os.path.join(folder, "sleep"), os.path.join(folder, "libm.so.6")
            shutil.copy(shutil.which("sleep"), program)
            shutil.copy("/lib/x86_64-linux-gnu/libm.so.6", library)
            p = subprocess.Popen([program, "30"], env={"LD_PRELOAD": library})
            try:
                for _ in range(500):  # until the loader has mapped the library
                    if private_kib_of(p.pid, library):
                        break
                    time.sleep(0.01)
                alone = (private_kib_of(p.pid, program), private_kib_of(p.pid, library))
                self.assertGreater(alone[1], 0)
                with suite.SharedFiles([p.pid]):
                    self.assertEqual(private_kib_of(p.pid, program), alone[0])
                    # Its written pages (relocations, data) are its own still.
                    self.assertLess(private_kib_of(p.pid, library), alone[1])
                    cost = suite.memory_kib(p.pid)
                self.assertEqual(private_kib_of(p.pid, library), alone[1])
                self.assertGreater(suite.memory_kib(p.pid)["private"], cost["private"])
                self.assertLessEqual(cost["private"], cost["pss"])
                self.assertLessEqual(cost["pss"], cost["rss"])
            finally:
                p.kill()
                p.wait()
        finally:
            shutil.rmtree(folder)

def loopback_frames():
    """The three frames the program sends, as its loopback tests make them:
    a ramp, random bytes and random extremes from the one generator that
    starts at 1, each followed by its CRC-16/MODBUS, low byte first."""
    state = 1

    def rand():
        nonlocal state
        state = (state * 22695477 + 1) & 0xFFFFFFFF
        return (state >> 16) & 0x7FFF

    ramp = [n if n <= 255 else 510 - n for n in range(511)] + [1]
    data = [bytes(ramp), bytes(rand() % 255 for _ in range(512)), bytes(0xFF if rand() % 2 else 0 for _ in range(512))]
    frames = b""
    for block in data:
        crc = 0xFFFF
        for b in block:
            crc ^= b
            for _ in range(8):
                crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        frames += block + bytes([crc & 0xFF, crc >> 8])
    return frames


class PtyFarEnd:
    """A pseudo-terminal whose far end (this process) keeps all it is sent
    and sends it back, the byte at `changed` (counted over the whole run)
    changed, or nothing when `silent`; with `pause_at`, it waits `pause_s`
    before it sends back the bytes from that one on."""

    def __init__(self, changed=None, silent=False, pause_at=None, pause_s=0):
        self.master, self.slave = os.openpty()  # the slave kept open: no EIO between its users
        self.path = os.ttyname(self.slave)
        self.seen = b""
        self.last_seen = None  # when the latest bytes came, by time.monotonic()
        self.speed_seen = None  # the line's speed as the latest bytes came (a termios B constant)
        self.changed, self.silent, self.done = changed, silent, False
        self.pause_at, self.pause_s = pause_at, pause_s
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        while not self.done:
            if not select.select([self.master], [], [], 0.05)[0]:
                continue
            got = bytearray(os.read(self.master, 4096))
            self.last_seen = time.monotonic()
            # The master reads the slave's settings: the speed its user set
            # while it was there (a server may put back its own as it closes).
            self.speed_seen = termios.tcgetattr(self.master)[5]
            start = len(self.seen)
            self.seen += bytes(got)
            if self.changed is not None and start <= self.changed < start + len(got):
                got[self.changed - start] ^= 0x01
            if self.pause_at is not None and start <= self.pause_at < start + len(got):
                split = self.pause_at - start
                os.write(self.master, got[:split])
                time.sleep(self.pause_s)
                got = got[split:]
            if not self.silent:
                os.write(self.master, got)

    def close(self):
        self.done = True
        self.thread.join()
        os.close(self.master)
        os.close(self.slave)


class MinimalClient(unittest.TestCase):
    CHAR_S = 10 / 115200

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.client = os.path.join(cls.folder, "minimal_client")
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "minimal_client.c")
        subprocess.run(["cc", "-O2", "-Wall", "-Werror", source, "-o", cls.client], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def run_client(self, *lines):
        """Its exit status."""
        return subprocess.run([self.client, *lines], capture_output=True, timeout=30).returncode

    def test_sends_the_programs_frames_on_every_line_no_faster_than_the_line(self):
        ends = [PtyFarEnd() for _ in range(3)]
        try:
            started = time.monotonic()
            status = self.run_client(*(end.path for end in ends))
        finally:
            for end in ends:
                end.close()
        self.assertEqual(status, 0)
        for end in ends:
            self.assertEqual(end.seen, loopback_frames())
            # The last 2 bytes follow 512 characters of their frame, which
            # follows two frames of 514 and an echo's character each.
            self.assertGreaterEqual(end.last_seen - started, (2 * 515 + 512) * self.CHAR_S)

    def test_a_line_whose_echo_is_wrong_or_missing_fails_and_the_others_pass(self):
        # A changed byte in each frame's data and CRC, a far end that never
        # answers, and one that pauses past the silence limit (250 polls a
        # millisecond apart) in its second answer.
        for far_end in (dict(changed=7), dict(changed=514 + 300), dict(changed=2 * 514 + 513), dict(silent=True),
                        dict(pause_at=514 + 100, pause_s=0.4)):
            with self.subTest(**far_end):
                good, bad = PtyFarEnd(), PtyFarEnd(**far_end)
                try:
                    status = self.run_client(good.path, bad.path)
                finally:
                    good.close()
                    bad.close()
                self.assertEqual(status, 1)
                self.assertEqual(good.seen, loopback_frames())
                # All three frames go out whatever came back before.
                self.assertEqual(bad.seen, loopback_frames())

    def test_a_pause_within_the_silence_limit_is_waited_out(self):
        end = PtyFarEnd(pause_at=514 + 100, pause_s=0.15)
        try:
            status = self.run_client(end.path)
        finally:
            end.close()
        self.assertEqual(status, 0)
        self.assertEqual(end.seen, loopback_frames())

    @unittest.skipUnless(shutil.which("ser2net"), "no ser2net")
    def test_through_an_rfc2217_server_the_frames_cross_whole(self):
        # Frame 3 is half 0xFF: each is escaped on the way out and undone on the way back.
        end = PtyFarEnd()
        port = suite.listening_ports(1)[0]
        config = os.path.join(self.folder, "ser2net.yaml")
        with open(config, "w") as f:
            f.write(f"connection: &con0\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                    f"  connector: serialdev,{end.path},9600n81,local\n  options:\n    chardelay: false\n")
        server = subprocess.Popen(["ser2net", "-n", "-d", "-c", config], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            for _ in range(200):
                with socket.socket() as probe:
                    if probe.connect_ex(("127.0.0.1", port)) == 0:
                        break
                time.sleep(0.05)
            time.sleep(0.2)  # the probe's connection closed on the server's side
            status = self.run_client(f"rfc2217://127.0.0.1:{port}")
        finally:
            server.terminate()
            server.wait()
            end.close()
        self.assertEqual(status, 0)
        self.assertEqual(end.seen, loopback_frames())
        self.assertEqual(end.speed_seen, termios.B115200)


if __name__ == "__main__":
    unittest.main()
