"""The benchmark harness itself: what it reads of a process from /proc stays
right, and raises nothing, when threads of that process end while it reads,
--cores lists what taskset would, and a command is run on the cores given."""
import glob
import os
import subprocess
import sys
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


if __name__ == "__main__":
    unittest.main()
