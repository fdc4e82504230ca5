"""End-to-end: a stop never waits for operations that a frozen installation holds. dovelsrv with
"dv.rpc.timeout" of 10 s against wfsim frozen by SIGSTOP; six clients put a job on hold in a
loop, so one hold waits for the TaskManager and the others for the database, and a "Reset" sent
to the server's command port waits for the database as well. SIGTERM or SIGINT ends the process
with 0 well inside one call limit, the hold under way answering as for a TaskManager that cannot
be reached; so does the command "Stop" while the holds wait."""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import start_dovelsrv, start_still_installation  # noqa: E402
from soapclient import call, login  # noqa: E402
from soaptest import binary  # noqa: E402
from wfsimtest import eventually  # noqa: E402

CALL_LIMIT_S = 10
# The acceptance bound from the stop to the process's end ("about a second"), with slack for a
# sanitized build on a busy machine; well inside one call limit.
EXIT_LIMIT_S = 6
CLIENTS = 6
# The server's front serves this many requests at once; the other clients' wait to be read.
WORKERS = 5
UNREACHABLE = 100
PASSWORD = "petra-demo"
# The server's setting at which the commands it takes show in its log.
DEBUG_LEVEL = 4
HANG_GUARD_S = 60


class StopWhileFrozen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_still_installation(cls, {"dv.rpc.timeout": {"$uint32": CALL_LIMIT_S},
                                       "DebugLevel": {"$int32": DEBUG_LEVEL}},
                                 "dovelsrv-frozen-site")

    def setUp(self):
        if self.server.process.poll() is not None:
            type(self).server = start_dovelsrv(self.wfsim)
            self.addClassCleanup(self.server.kill)
            type(self).port = self.server.port
        self.clients = [login(self.port, "petra", PASSWORD) for _ in range(CLIENTS)]
        jobs = call(self.port, "GetJobList", ClientID=self.clients[0]).answer["Jobs"]
        info = call(self.port, "GetJobInfo", ClientID=self.clients[0],
                    JobFilter={"JobIDList": jobs}).answer["Jobs"]
        # petra's own: her hold asks no rights of the LogonServer.
        [self.job] = [job["JobID"] for job in info
                      if job["JobWorkflowStepName"] == "Digital print"]
        # Found now: the frozen locator will not tell.
        located = self.wfsim.nqcmd("--port", str(self.wfsim.port), "Locator", "Locate",
                                   "DovelServer", "u16:0", "u8:2")
        self.command_port = located["answer"]["Port"]

    def operations_begun(self):
        """How many operations the server has begun, from its statistics."""
        done = subprocess.run([binary("nqcmd"), "--port", str(self.command_port), "--json",
                               "DovelServer", "GetStatistics"], env=self.wfsim.env(),
                              capture_output=True, text=True, timeout=HANG_GUARD_S)
        return json.loads(done.stdout)["answer"]["SOAPAccessCount"]

    def command(self, method):
        """The command sent to the server's own port; runs on until the server answers or
        ends."""
        process = subprocess.Popen([binary("nqcmd"), "--port", str(self.command_port),
                                    "--timeout", "60000",
                                    "--json", "DovelServer", method], env=self.wfsim.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def check_stop(self, stop, reset, exit_limit_s=EXIT_LIMIT_S):
        server = self.server
        self.addCleanup(server.kill)
        answers = []  # (seconds after the stop or None before it, status, answer)
        stopped_at = None

        def hold(client):
            while stopped_at is None:
                try:
                    response = call(self.port, "PutJobOnHold", ClientID=client, JobID=self.job)
                except OSError:
                    return  # the server has gone
                after = None if stopped_at is None else time.monotonic() - stopped_at
                answers.append((after, response.status, response.answer))

        begun = self.operations_begun()
        self.wfsim.freeze()
        self.addCleanup(self.wfsim.thaw)
        threads = [threading.Thread(target=hold, args=(client,)) for client in self.clients]
        for thread in threads:
            thread.start()
        try:
            # Holds have come in at every worker: one waits for the TaskManager, the others for
            # the database.
            self.assertTrue(eventually(lambda: self.operations_begun() >= begun + WORKERS,
                                       HANG_GUARD_S), server.stderr())
            if reset:
                self.command("Reset")
                self.assertTrue(eventually(lambda: "Executing command: Reset" in server.stderr(),
                                           HANG_GUARD_S), server.stderr())
            stopped_at = time.monotonic()
            stop(server)
            code = server.ended_within(exit_limit_s, stopped_at)
            if code is None:
                self.fail("still running %d s after the stop:\n%s" % (exit_limit_s,
                                                                       server.stderr()))
            took = time.monotonic() - stopped_at
        finally:
            if stopped_at is None:
                stopped_at = time.monotonic()
            for thread in threads:
                thread.join()
        log = server.stderr()
        self.assertEqual(code, 0, log)
        self.assertLess(took, exit_limit_s, log)
        self.assertIn("Stopped", log)
        self.assertNotIn("no answer in time", log.split("Executing command: ", 1)[1])
        # The holds under way answered at once, as for a TaskManager that cannot be reached; none
        # went through.
        after_stop = [after for after, _, _ in answers if after is not None]
        self.assertGreaterEqual(len(after_stop), WORKERS, answers)
        self.assertLess(max(after_stop), EXIT_LIMIT_S, answers)
        for _, status, answer in answers:
            self.assertEqual(status, 200)
            self.assertEqual(answer["Error"], UNREACHABLE, answer)
        if reset:
            self.assertNotIn("Booting...", log.split("Executing command: Reset", 1)[1])

    def test_sigterm_with_a_reset_waiting(self):
        self.check_stop(lambda server: server.process.send_signal(signal.SIGTERM), True)

    def test_sigint_with_a_reset_waiting(self):
        self.check_stop(lambda server: server.process.send_signal(signal.SIGINT), True)

    def test_the_stop_command(self):
        # The command's own word to the ServerLauncher (not to relaunch the server) is waited for
        # once; nothing else is.
        self.check_stop(lambda server: self.command("Stop"), False, CALL_LIMIT_S + EXIT_LIMIT_S)


if __name__ == "__main__":
    unittest.main(verbosity=2)
