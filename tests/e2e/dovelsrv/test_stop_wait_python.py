"""End-to-end: a stop while dovelsrv waits at start for a sibling service that is down. Against
wfsim with the TaskManager (or the ElemServer) stopped, dovelsrv waits for it in up to 20 attempts
a second apart; SIGTERM or SIGINT during that wait ends it with 0 at once, saying that it stops,
instead of after its last attempt with "TaskManager is not running"."""
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import Dovelsrv, server_env  # noqa: E402
from wfsimtest import Wfsim, eventually, free_port  # noqa: E402

# The acceptance bound from the signal to the process's end ("about a second"), with slack for a
# sanitized build on a busy machine; well under the 19 s that the 20 attempts take.
EXIT_LIMIT_S = 6
# The first attempt is under way; the server is slow to start under a sanitizer.
HANG_GUARD_S = 120
STOPPED = "Stopped"


class StopDuringTheWait(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wfsim = Wfsim()

    @classmethod
    def tearDownClass(cls):
        cls.wfsim.stop()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="dovelsrv-wait")
        self.addCleanup(shutil.rmtree, self.folder, True)
        # A free port all the same, should the wait not hold the start.
        answer = self.wfsim.nqcmd("CFS", "SetAt", "Resources/Dovel/Server/Port",
                                  "u16:%d" % free_port())
        self.assertIn("answer", answer)

    def check_stop(self, service, signal_number):
        self.wfsim.stop_service(service)
        self.addCleanup(self.wfsim.start_service, service)
        server = Dovelsrv(server_env(self.wfsim), os.path.join(self.folder, "dovelsrv.log"))
        self.addCleanup(server.kill)
        waiting = "Waiting for %s to start servicing..." % service
        self.assertTrue(eventually(lambda: waiting in server.stderr()
                                   or server.process.poll() is not None, HANG_GUARD_S),
                        server.stderr())
        self.assertIsNone(server.process.poll(), server.stderr())

        stopped_at = time.monotonic()
        server.process.send_signal(signal_number)
        code = server.ended_within(EXIT_LIMIT_S, stopped_at)
        if code is None:
            self.fail("still running %d s after the signal:\n%s" % (EXIT_LIMIT_S,
                                                                     server.stderr()))
        took = time.monotonic() - stopped_at
        log = server.stderr()
        self.assertEqual(code, 0, log)
        self.assertLess(took, EXIT_LIMIT_S, log)
        self.assertIn("Waiting for %s stopped" % service, log)
        self.assertIn(STOPPED, log.split(waiting, 1)[1])
        self.assertNotIn("is not running", log)
        self.assertNotIn("Starting Dovel Server", log)

    def test_sigterm_while_waiting_for_the_taskmanager(self):
        self.check_stop("TaskManager", signal.SIGTERM)

    def test_sigint_while_waiting_for_the_taskmanager(self):
        self.check_stop("TaskManager", signal.SIGINT)

    def test_sigterm_while_waiting_for_the_elemserver(self):
        self.check_stop("ElemServer", signal.SIGTERM)


if __name__ == "__main__":
    unittest.main(verbosity=2)
