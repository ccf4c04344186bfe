"""The benchmark harness itself: what it reads of a process from /proc stays
right, and raises nothing, when threads of that process end while it reads,
--cores lists what taskset would, a command is run on the cores given, and
a process's private memory counts the pages of its libraries as shared but
those of its own program."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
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


if __name__ == "__main__":
    unittest.main()
