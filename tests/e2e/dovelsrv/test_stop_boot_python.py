"""End-to-end: a stop never waits for the boot. dovelsrv without a job limit against wfsim with
20,000 generated tasks (a copy of the demo site with a task list of its own; its whole boot takes
several times the exit bound under AddressSanitizer), stopped while it reads the task pages: by
the middleware command "Stop" and by SIGTERM. The process ends with 0 in time; with the
installation frozen mid-boot (SIGSTOP) and "dv.rpc.timeout" of 3 s, within that limit and the
exit bound. SIGTERM during the reload that the command "Reset" runs on the command thread ends
it the same way (on a smaller site of its own, booted whole first). Without arguments both
cases run; a class name runs one."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import generated_site, launch_dovelsrv  # noqa: E402
from soaptest import binary  # noqa: E402
from wfsimtest import Wfsim, eventually  # noqa: E402

GENERATED_TASKS = 20000
# The "Reset" case boots its site whole before the reload: 50 pages still leave the reload
# under way long after it reported its tasks.
RESET_TASKS = 5000
# The acceptance bound from the stop to the process's end.
EXIT_LIMIT_S = 2
# The task query is under way (it takes seconds for this many tasks).
QUERYING = "Syncing with Task Manager"
BOOTED = "Loading done"
STOPPED = "Loading stopped"
# "dv.rpc.timeout" while the installation is frozen.
CALL_LIMIT_S = 3
# The installation seeds and sorts its tasks before it answers.
HANG_GUARD_S = 120


class GeneratedSite(unittest.TestCase):
    """wfsim serving `tasks` generated tasks to the class's tests."""
    tasks = GENERATED_TASKS

    @classmethod
    def setUpClass(cls):
        cls.reading_pages = "Task Manager reports %d tasks" % cls.tasks
        cls.folder = tempfile.mkdtemp(prefix="dovelsrv-generated")
        # Class cleanups run after tearDownClass, and also when setUpClass fails.
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        # Its log at warnings only: a line for each generated task, read over and over while it
        # starts, makes the start two thirds slower on a busy machine.
        cls.wfsim = Wfsim(generated_site(cls.folder, cls.tasks),
                          ("--max-tasks", str(cls.tasks), "--log-level", "warning"),
                          HANG_GUARD_S)
        cls.addClassCleanup(cls.wfsim.stop)

    def booting(self, call_limit_s=0, stage=None):
        """dovelsrv on a free port, once it logged `stage` of its boot (by default: it reads the
        task pages); `call_limit_s` is its "dv.rpc.timeout" (0: none)."""
        stage = stage or self.reading_pages
        # Without a job limit every page is read.
        for key, value in (("MaxNumberOfJobs", "u32:0"),
                           ("dv.rpc.timeout", "u32:%d" % call_limit_s)):
            answer = self.wfsim.nqcmd("CFS", "SetAt", "Resources/Dovel/Server/" + key, value)
            self.assertIn("answer", answer)
        server = launch_dovelsrv(self.wfsim, lambda s: eventually(
            lambda: stage in s.stderr() or s.process.poll() is not None, HANG_GUARD_S))
        self.addCleanup(server.kill)
        self.assertIn(stage, server.stderr())
        self.assertIsNone(server.process.poll(), server.stderr())
        return server

    def assert_ended_in_time(self, server, stopped_at, limit_s=EXIT_LIMIT_S, loads_done=0):
        code = server.ended_within(limit_s, stopped_at)
        if code is None:
            self.fail("still running %d s after the stop:\n%s" % (limit_s, server.stderr()))
        self.assertEqual(code, 0, server.stderr())
        # The stop's own lines no longer reach the log; the load under way never got to its end.
        self.assertEqual(server.stderr().count(BOOTED), loads_done, server.stderr())


class StopDuringBoot(GeneratedSite):
    def test_stop_command_during_the_boot(self):
        server = self.booting()
        command = subprocess.Popen([binary("nqcmd"), "--timeout", "10000", "--json", "DovelServer",
                                    "Stop"], env=self.wfsim.env(), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        # The stop counts from the server's answer to the command: the command tool's own start
        # (a process of its own, slow on a busy machine) is no part of it. A stop that waited
        # for the boot before it answered would find the boot done.
        answer = command.stdout.readline()
        stopped_at = time.monotonic()
        rest, errors = command.communicate(timeout=30)
        self.assertEqual(json.loads(answer or "{}").get("answer"), 1, answer + rest + errors)
        self.assert_ended_in_time(server, stopped_at)

    def test_sigterm_during_the_boot(self):
        server = self.booting()
        stopped_at = time.monotonic()
        server.process.send_signal(signal.SIGTERM)
        self.assert_ended_in_time(server, stopped_at)

    def test_sigterm_while_the_installation_is_frozen_during_the_boot(self):
        # Frozen while the task query is under way: under load that query alone may outlast
        # the limit, so it must not be left to end first.
        server = self.booting(CALL_LIMIT_S, QUERYING)
        try:
            self.wfsim.freeze()
            stopped_at = time.monotonic()
            server.process.send_signal(signal.SIGTERM)
            self.assert_ended_in_time(server, stopped_at, CALL_LIMIT_S + EXIT_LIMIT_S)
        finally:
            self.wfsim.thaw()


class StopDuringReset(GeneratedSite):
    tasks = RESET_TASKS

    def test_sigterm_during_a_reset_reload(self):
        server = self.booting(stage=BOOTED)
        pages = self.wfsim.calls("TaskManager", "QTG")
        reading = server.stderr().count(self.reading_pages)
        # The reload runs on the command thread; the command's answer does not matter here.
        reset = subprocess.Popen([binary("nqcmd"), "--timeout", "60000", "--json", "DovelServer",
                                  "Reset"], env=self.wfsim.env(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(reset.wait)
        self.addCleanup(reset.kill)
        self.assertTrue(eventually(lambda: server.stderr().count(self.reading_pages) > reading,
                                   HANG_GUARD_S), server.stderr())
        stopped_at = time.monotonic()
        server.process.send_signal(signal.SIGTERM)
        self.assert_ended_in_time(server, stopped_at, loads_done=1)
        self.assertIn(STOPPED, server.stderr())
        self.assertIn("Syncing with Task Manager stopped", server.stderr())
        # The reload gave up before its last page.
        self.assertLess(self.wfsim.calls("TaskManager", "QTG") - pages, pages)


if __name__ == "__main__":
    unittest.main(verbosity=2)
