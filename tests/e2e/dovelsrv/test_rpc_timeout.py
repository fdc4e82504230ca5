"""End-to-end: dovelsrv with "dv.rpc.timeout" of 2 s (in a copy of the demo site) while wfsim is
frozen by SIGSTOP, its connections open and nothing answering: a hold answers its failure within
the limit, the listings of other clients wait no longer, CheckClientContext never waits, and
finding the TaskManager again after a failed call (the locator is frozen too) gives up after the
limit as well, not after the middleware's 5 s; after SIGCONT hold, release and listing work again
with every job still there. A job log first asked for while frozen is unavailable (GetJobLog's
204, no log in GetJobInfo, which asks without waiting again) and whole once thawed, from the
first question after the pause that follows the failed filling."""
import os
import re
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import start_still_installation  # noqa: E402
from soapclient import call, login  # noqa: E402
from wfsimtest import eventually  # noqa: E402

LIMIT_S = 2
# What a call may take beyond the limit: the hold's own work, the listing after the hold.
SLACK_S = 1
CONTEXT_LIMIT_S = 1
UNREACHABLE = 100
LOG_UNAVAILABLE = 204
# anna's finished preflight: its messages are all stored.
LOGGED_JOB = "task-000002"
HELD, PROCESSING = -1, 127
PASSWORDS = {"petra": "petra-demo", "anna": "anna-demo", "carla": "carla-demo"}
# The hold's failure when the proxy had to find the TaskManager again at the frozen locator.
LOCATE_FAILED = re.compile(r"Exception holding task: .*Call Locate .*no answer in time")
# Each failed hold drops one pooled connection; then the next one locates.
HANG_GUARD_S = 60
# After a log filling found the TaskManager unreachable, no log is filled for this long.
FIRST_PAUSE_S = 1


def timed(function):
    """(seconds taken, answer or the exception raised)."""
    start = time.monotonic()
    try:
        result = function()
    except Exception as error:  # noqa: BLE001 - a hung call ends in the client's time-out
        result = error
    return time.monotonic() - start, result


class FrozenInstallationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_still_installation(cls, {"dv.rpc.timeout": {"$uint32": LIMIT_S}},
                                 "dovelsrv-rpc-site")
        cls.clients = {user: login(cls.port, user, password)
                       for user, password in PASSWORDS.items()}

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        if code != 0:
            raise AssertionError("dovelsrv ended with %d" % code)

    def op(self, operation, user, **members):
        response = call(self.port, operation, ClientID=self.clients[user], **members)
        self.assertEqual(response.status, 200, response.body)
        return response.answer

    def job_ids(self, user="anna"):
        return sorted(self.op("GetJobList", user)["Jobs"])

    def task_state(self, task_id):
        return self.wfsim.dump()["State"]["TaskManager"]["Tasks"].get(task_id)

    def digital_print_job(self):
        jobs = self.op("GetJobInfo", "anna", JobFilter={"JobIDList": self.job_ids()})["Jobs"]
        [job] = [job["JobID"] for job in jobs if job["JobWorkflowStepName"] == "Digital print"]
        return job

    def test_a_frozen_installation_holds_no_call_beyond_the_limit(self):
        jobs = {user: self.job_ids(user) for user in ("anna", "carla")}
        job = self.digital_print_job()  # petra's own: her hold asks no rights of the LogonServer
        self.assertEqual(self.task_state(job), PROCESSING)

        hold = {}
        listings, contexts = [], []
        holding = threading.Event()

        def put_on_hold():
            hold["took"], hold["answer"] = timed(
                lambda: call(self.port, "PutJobOnHold", ClientID=self.clients["petra"],
                             JobID=job).answer)
            holding.set()

        def list_jobs(user):
            while not holding.is_set():
                listings.append((user, *timed(lambda: self.op("GetJobList", user)["Jobs"])))

        def check_context():
            while not holding.is_set():
                contexts.append(timed(
                    lambda: call(self.port, "CheckClientContext",
                                 ClientID=self.clients["carla"]).answer))

        try:
            self.wfsim.freeze()
            threads = [threading.Thread(target=put_on_hold),
                       threading.Thread(target=list_jobs, args=("anna",)),
                       threading.Thread(target=list_jobs, args=("carla",)),
                       threading.Thread(target=check_context)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        finally:
            self.wfsim.thaw()

        self.assertIsInstance(hold["answer"], dict, hold["answer"])
        self.assertEqual(hold["answer"].get("Error"), UNREACHABLE, hold["answer"])
        self.assertLessEqual(hold["took"], LIMIT_S + SLACK_S)
        self.assertGreaterEqual(hold["took"], LIMIT_S - SLACK_S)  # it did wait for the service
        self.assertTrue(listings)
        for user, took, answer in listings:
            self.assertEqual(sorted(answer) if isinstance(answer, list) else answer, jobs[user])
            self.assertLessEqual(took, LIMIT_S + SLACK_S)
        self.assertTrue(contexts)
        for took, answer in contexts:
            self.assertIsInstance(answer, dict, answer)
            self.assertLessEqual(took, CONTEXT_LIMIT_S)
        self.assertIn("Exception holding task: ", self.server.stderr())

        # Thawed: the same server holds and releases, and lists every job.
        self.assertTrue(eventually(lambda: self.job_ids() == jobs["anna"]), self.job_ids())
        self.assertEqual(self.op("PutJobOnHold", "petra", JobID=job)["Error"], 0)
        self.assertEqual(self.task_state(job), HELD)
        self.assertEqual(self.op("ReleaseJob", "petra", JobID=job)["Error"], 0)
        self.assertEqual(self.task_state(job), PROCESSING)
        self.assertEqual(self.job_ids("carla"), jobs["carla"])

    def test_b_a_frozen_locator_holds_no_call_beyond_the_limit(self):
        job = self.digital_print_job()
        holds = []

        def located_again():
            holds.append(timed(lambda: call(self.port, "PutJobOnHold",
                                            ClientID=self.clients["petra"], JobID=job).answer))
            return LOCATE_FAILED.search(self.server.stderr()) is not None

        try:
            self.wfsim.freeze()
            self.assertTrue(eventually(located_again, HANG_GUARD_S), self.server.stderr())
        finally:
            self.wfsim.thaw()
        for took, answer in holds:
            self.assertIsInstance(answer, dict, answer)
            self.assertEqual(answer.get("Error"), UNREACHABLE, answer)
            self.assertLessEqual(took, LIMIT_S + SLACK_S)
        # The last one waited for the locator.
        self.assertGreaterEqual(holds[-1][0], LIMIT_S - SLACK_S)

        # Thawed: the hold finds the TaskManager again and works.
        self.assertEqual(self.op("PutJobOnHold", "petra", JobID=job)["Error"], 0)
        self.assertEqual(self.task_state(job), HELD)
        self.assertEqual(self.op("ReleaseJob", "petra", JobID=job)["Error"], 0)
        self.assertEqual(self.task_state(job), PROCESSING)

    def test_c_a_job_log_asked_for_while_frozen_is_read_whole_once_thawed(self):
        stored = self.wfsim.nqcmd("TaskManager", "GetMessages", LOGGED_JOB, "i32:1", "i32:500")
        total = stored["answer"][0]
        self.assertGreater(total, 0, stored)
        texts = [message["Message"] for message in stored["answer"][1:]]

        def job_log():
            answer = self.op("GetJobLog", "anna", JobFilter={"JobIDList": [LOGGED_JOB]})
            return answer["Error"], [[item["JobLogText"] for item in job["JobLog"]]
                                     for job in answer.get("Jobs") or []]

        def info_log():
            answer = self.op("GetJobInfo", "anna", JobFilter={"JobIDList": [LOGGED_JOB]},
                             JobLogIDList=[LOGGED_JOB])
            self.assertEqual([job["JobID"] for job in answer["Jobs"]], [LOGGED_JOB], answer)
            return [[item["JobLogText"] for item in job["JobLog"]]
                    for job in answer.get("UpdatedLogInfo") or []]

        try:
            self.wfsim.freeze()
            frozen = job_log()
            took_info, frozen_info = timed(info_log)
        finally:
            self.wfsim.thaw()
        thawed = time.monotonic()
        self.assertEqual(frozen, (LOG_UNAVAILABLE, []))
        self.assertEqual(frozen_info, [])
        self.assertLess(took_info, LIMIT_S - SLACK_S)  # it did not wait for the service again

        answers = []

        def filled():
            answers.append(job_log())
            return answers[-1][0] != LOG_UNAVAILABLE

        self.assertTrue(eventually(filled, HANG_GUARD_S), answers)
        self.assertLessEqual(time.monotonic() - thawed, FIRST_PAUSE_S + SLACK_S)
        self.assertEqual(answers[:-1], [(LOG_UNAVAILABLE, [])] * (len(answers) - 1))
        error, logs = answers[-1]
        self.assertEqual(error, 0)
        self.assertEqual(len(logs), 1, logs)
        self.assertEqual(len(logs[0]), total, logs)
        for text, message in zip(logs[0], texts):
            self.assertIn(message, text)
        self.assertEqual(info_log(), logs)


if __name__ == "__main__":
    unittest.main()
