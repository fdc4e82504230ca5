"""End-to-end: dovelsrv against wfsim with the demo site reloads the installation ("Reset" by
nqcmd, RefreshDatabase of level 2 by a SOAP client) while the TicketServer, the TaskManager or
the to-do service is stopped, and while wfsim is frozen (SIGSTOP). The reload keeps the queues
and jobs it could not read, and what the jobs had from their to-dos, and says so in the log; once
the service answers again they are read again without another command. "dv.rpc.timeout" is 2 s,
"dv.max.resubscribe.pause" its least, 1 s. Then a stop while a read-again waits for a frozen
installation, at a "dv.rpc.timeout" of 30 s."""
import json
import os
import re
import signal
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import start_dovelsrv, start_still_installation  # noqa: E402
from soapclient import call, login  # noqa: E402
from wfsimtest import eventually  # noqa: E402

CALL_LIMIT_S = 2
PAUSE_MS = 1000
QUEUES_KEPT = "Cannot read the public tickets, the current queues are kept: TicketServer"
JOBS_KEPT = "the TaskManager cannot be reached; the jobs held are kept until it can be"
TODOS_KEPT = "Cannot read the to-dos, the jobs held are kept until they can be: ElemServer"
ATTENTION = "Release the run to the press?"
# Several pauses of the schedule and a call that waits for its time-out.
BACK_LIMIT_S = 60


class ReloadOutageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_still_installation(cls, {"dv.rpc.timeout": {"$uint32": CALL_LIMIT_S},
                                       "dv.max.resubscribe.pause": {"$uint32": PAUSE_MS}},
                                 "dovelsrv-outage-site")
        cls.client = login(cls.port, "anna", "anna-demo")
        cls.queues_before = cls.queues()
        cls.jobs_before = cls.jobs()
        cls.attention_before = cls.attention()
        assert cls.queues_before and cls.jobs_before, (cls.queues_before, cls.jobs_before)
        assert list(cls.attention_before.values()) == [ATTENTION], cls.attention_before

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        if code != 0:
            raise AssertionError("dovelsrv ended with %d" % code)

    @classmethod
    def answer(cls, operation, **members):
        response = call(cls.port, operation, ClientID=cls.client, **members)
        assert response.status == 200, response.body
        return response.answer

    @classmethod
    def queues(cls):
        return sorted(json.dumps(queue, sort_keys=True)
                      for queue in cls.answer("GetQueueList")["Queues"])

    @classmethod
    def jobs(cls):
        return sorted(cls.answer("GetJobList")["Jobs"])

    @classmethod
    def attention(cls):
        """The attention text of each job that has one, by job ID."""
        ids = cls.answer("GetJobList")["Jobs"]
        jobs = cls.answer("GetJobInfo", JobRelationsIDList=ids)["Jobs"]
        return {job["JobID"]: job["JobAttentionString"] for job in jobs
                if job.get("JobAttentionString")}

    def reset(self):
        self.assertEqual(self.wfsim.nqcmd("DovelServer", "Reset").get("answer"), 1)

    def refresh(self):
        answer = self.answer("RefreshDatabase", RefreshLevel=2)
        self.assertEqual(answer["MessageType"], "RefreshDatabaseAnswer")

    def log_since(self, mark):
        return self.server.stderr()[mark:]

    def reload_without(self, service, kept_line, read_again):
        for name, reload in (("Reset", self.reset), ("RefreshDatabase", self.refresh)):
            with self.subTest(reload=name):
                mark = len(self.server.stderr())
                self.wfsim.stop_service(service)
                try:
                    reload()
                    self.assertEqual(self.queues(), self.queues_before)
                    self.assertEqual(self.jobs(), self.jobs_before)
                    self.assertEqual(self.attention(), self.attention_before)
                    log = self.log_since(mark)
                    self.assertIn(kept_line, log)
                    self.assertNotIn("Found 0 public tickets", log)
                    self.assertNotIn("Loading done", log)
                finally:
                    self.wfsim.start_service(service)
                self.assertTrue(eventually(lambda: read_again.search(self.log_since(mark)),
                                           BACK_LIMIT_S), self.log_since(mark))
                self.assertTrue(eventually(lambda: "Loading done" in self.log_since(mark),
                                           BACK_LIMIT_S), self.log_since(mark))
                self.assertEqual(self.queues(), self.queues_before)
                self.assertEqual(self.jobs(), self.jobs_before)
                self.assertEqual(self.attention(), self.attention_before)

    def test_a_queues_stay_while_the_ticket_server_is_stopped(self):
        self.reload_without("TicketServer", QUEUES_KEPT,
                            re.compile(r"Found [1-9][0-9]* public tickets"))

    def test_b_jobs_stay_while_the_task_manager_is_stopped(self):
        self.reload_without("TaskManager", JOBS_KEPT,
                            re.compile("Syncing with Task Manager done"))

    def test_bb_to_dos_stay_while_their_service_is_stopped(self):
        self.reload_without("ElemServer", TODOS_KEPT, re.compile("Syncing with Todo Server"))

    def test_c_jobs_are_whole_again_after_a_frozen_reload(self):
        mark = len(self.server.stderr())
        refreshed = {}

        def refresh():
            try:
                refreshed["answer"] = self.answer("RefreshDatabase", RefreshLevel=2)
            except Exception as error:  # noqa: BLE001 - shown by the assertion below
                refreshed["answer"] = error

        try:
            self.wfsim.freeze()
            thread = threading.Thread(target=refresh)
            thread.start()
            thread.join()
            log = self.log_since(mark)
            self.assertIsInstance(refreshed["answer"], dict, refreshed["answer"])
            self.assertEqual(self.queues(), self.queues_before)
            self.assertEqual(self.jobs(), self.jobs_before)
            self.assertIn("the current queues are kept", log)
            self.assertIn(JOBS_KEPT, log)
        finally:
            self.wfsim.thaw()
        self.assertTrue(eventually(lambda: "Loading done" in self.log_since(mark),
                                   BACK_LIMIT_S), self.log_since(mark))
        self.assertEqual(self.jobs(), self.jobs_before)
        self.assertEqual(self.queues(), self.queues_before)


class StopDuringReadAgainTest(unittest.TestCase):
    """The to-dos left unread by a reload are read again each second with the jobs; wfsim is
    frozen and SIGTERM or SIGINT comes while an attempt waits for the TaskManager's answer."""
    CALL_LIMIT_S = 30
    # Far below the call limit: the attempt is given up, not waited for.
    STOP_BOUND_S = 10
    SYNC = "Syncing with Task Manager\n"

    @classmethod
    def setUpClass(cls):
        start_still_installation(cls, {"dv.rpc.timeout": {"$uint32": cls.CALL_LIMIT_S},
                                       "dv.max.resubscribe.pause": {"$uint32": PAUSE_MS}},
                                 "dovelsrv-stop-site")

    def stop_during_read_again(self, server, signal_number):
        self.wfsim.stop_service("ElemServer")
        try:
            self.assertEqual(self.wfsim.nqcmd("DovelServer", "Reset").get("answer"), 1)
            self.assertIn(TODOS_KEPT, server.stderr())
            self.assertTrue(eventually(
                lambda: "The to-dos could not be read from the To-Do Server" in server.stderr(),
                BACK_LIMIT_S), server.stderr())
            self.wfsim.freeze()
            try:
                # The attempt after the freeze has logged its start and waits for its first
                # call.
                attempts = server.stderr().count(self.SYNC)
                self.assertTrue(eventually(lambda: server.stderr().count(self.SYNC) > attempts,
                                           BACK_LIMIT_S), server.stderr())
                signalled = time.monotonic()
                server.process.send_signal(signal_number)
                code = server.wait()
                took = time.monotonic() - signalled
            finally:
                self.wfsim.thaw()
        finally:
            self.wfsim.start_service("ElemServer")
        self.assertEqual(code, 0, server.stderr())
        self.assertLess(took, self.STOP_BOUND_S, server.stderr())

    def test_a_signal_during_a_read_again_call_ends_it_at_once(self):
        for number, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")):
            with self.subTest(signal=name):
                server = self.server if number == signal.SIGTERM else start_dovelsrv(self.wfsim)
                self.addCleanup(server.kill)
                self.stop_during_read_again(server, number)


if __name__ == "__main__":
    unittest.main()
