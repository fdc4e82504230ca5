"""End-to-end: dovelsrv follows the installation again after its event broker went away: wfsim
killed and started again on the same folder and port, the broker alone stopped (SimControl)
for longer than the longest retry pause, which the configuration lowers to keep the test short,
the broker restarted while CFS is down (the reload after subscribing again reads no queues),
and the broker down when dovelsrv starts. Python's standard library as the SOAP client, nqcmd for
SimControl and the TaskManager."""
import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import start_dovelsrv  # noqa: E402
from soapclient import call, login  # noqa: E402
from wfsimtest import Wfsim, eventually  # noqa: E402

TICKET = "Preflight/Standard PDF"
# The acceptance bound: a change shows this long after the broker answers again.
FOLLOW_LIMIT_S = 10
# The longest retry pause the long-outage test configures, in ms.
LOWERED_MAX_PAUSE_MS = 1500
# The longest retry pause while CFS is down: no retry of the reload may come in the test.
LONG_MAX_PAUSE_MS = 30000
LOST = "ERROR: Event listener DovelServer lost its event broker connection"
SUBSCRIBED_AGAIN = "Event listener DovelServer subscribed again"
FIRST_SUBSCRIPTION_FAILED = "SEVERE: Problem installing event listener"
RELOAD = "Booting..."
PARTIAL_RELOAD = "Loading incomplete"
FAILED = re.compile(r"Failed to subscribe to the event broker again.*next attempt in (\d+) ms")
# Long enough to see the first failures after the connection ended.
HANG_GUARD_S = 60


def set_cfs(wfsim, key, value):
    answer = wfsim.nqcmd("CFS", "SetAt", "Resources/Dovel/Server/" + key, value)
    assert "answer" in answer, answer


class BrokerOutage(unittest.TestCase):
    max_pause_ms = None
    broker_down_at_start = False

    def setUp(self):
        self.wfsim = Wfsim()
        self.addCleanup(self.wfsim.stop)
        set_cfs(self.wfsim, "DebugLevel", "i32:6")
        if self.max_pause_ms is not None:
            set_cfs(self.wfsim, "dv.max.resubscribe.pause", "u32:%d" % self.max_pause_ms)
        self.stop_clock()
        if self.broker_down_at_start:
            self.wfsim.stop_service("EventBroker")
        self.server = start_dovelsrv(self.wfsim)
        self.addCleanup(self.server.kill)
        self.port = self.server.port
        self.client = login(self.port, "olaf", "olaf-demo")
        self.seeded = self.job_list()
        self.assertTrue(self.seeded)
        self.changes()

    def tearDown(self):
        self.assertEqual(self.server.stop(), 0, self.server.stderr())

    def stop_clock(self):
        assert "answer" in self.wfsim.nqcmd("SimControl", "SetClockRate", "f64:0")

    def answer(self, operation, **members):
        response = call(self.port, operation, ClientID=self.client, **members)
        self.assertEqual(response.status, 200, response.body)
        answer = response.answer
        self.assertEqual(answer.get("Error", 0), 0, answer)
        return answer

    def job_list(self):
        jobs = self.answer("GetJobList")["Jobs"]
        self.assertEqual(len(jobs), len(set(jobs)), "a job listed twice: %s" % jobs)
        return set(jobs)

    def changes(self):
        """One CheckClientContext: the changed job IDs (each at most once) and whether the
        queues changed."""
        changes = self.answer("CheckClientContext")["Changes"]
        jobs = changes.get("JobIDList", [])
        self.assertEqual(len(jobs), len(set(jobs)), "a job reported twice: %s" % jobs)
        return jobs, changes["QueuesHaveChanged"]

    def run_status(self, job):
        jobs = self.answer("GetJobInfo", JobFilter={"JobIDList": [job]}).get("Jobs") or [{}]
        return jobs[0].get("JobRunStatus")

    def create_task(self):
        answer = self.wfsim.nqcmd("SimControl", "CreateTask", TICKET)
        self.assertIn("answer", answer)
        return answer["answer"]

    def log_count(self, text):
        return self.server.stderr().count(text)

    def assert_follows_again(self, answered_at, new, ended=(), gone=()):
        """Within the bound after the broker answered: the new tasks listed, the ended ones
        done, the gone ones no more, the seeded ones listed once; each new task reported by
        CheckClientContext, in one answer."""
        deadline = answered_at + FOLLOW_LIMIT_S
        reports = {job: 0 for job in new}
        queues_changed = [False]

        def shows():
            jobs, queues = self.changes()
            queues_changed[0] = queues_changed[0] or queues
            for job in new:
                reports[job] += jobs.count(job)
            listed = self.job_list()
            return (set(new) <= listed and not (set(gone) & listed)
                    and all(self.run_status(job) == "kDone" for job in ended))

        self.assertTrue(eventually(shows, max(0.0, deadline - time.monotonic())),
                        "not followed within %d s:\n%s" % (FOLLOW_LIMIT_S, self.server.stderr()))
        jobs, queues = self.changes()
        for job in new:
            reports[job] += jobs.count(job)
        listed = self.job_list()
        self.assertTrue(self.seeded - set(gone) <= listed)
        self.assertEqual(reports, {job: 1 for job in new})
        return queues_changed[0] or queues


class KilledInstallation(BrokerOutage):
    def test_killed_and_restarted_installation_is_followed_again(self):
        before = self.create_task()
        self.assertTrue(eventually(lambda: before in self.job_list()))
        self.wfsim.kill()
        self.assertTrue(eventually(lambda: LOST in self.server.stderr(), HANG_GUARD_S),
                        self.server.stderr())
        booted = self.log_count("Loading done")
        self.wfsim.launch()
        answered_at = time.monotonic()
        self.stop_clock()
        # The restarted installation knows only its seeded tasks; the server reloads them.
        self.assertTrue(eventually(lambda: self.log_count("Loading done") > booted,
                                   HANG_GUARD_S), self.server.stderr())
        self.assertIn("Event listener DovelServer subscribed again", self.server.stderr())
        # The restarted installation counts its task IDs afresh: the first may be the ID
        # of the task that went with the old one.
        after = [self.create_task(), self.create_task()]
        gone = [before] if before not in after else []
        self.assert_follows_again(answered_at, after, gone=gone)
        self.assertEqual(self.job_list(), self.seeded | set(after))
        # Logins work again as well.
        login(self.port, "anna", "anna-demo")


class LongBrokerOutage(BrokerOutage):
    max_pause_ms = LOWERED_MAX_PAUSE_MS

    def test_broker_down_past_the_longest_pause_shows_what_changed_meanwhile(self):
        ends = self.create_task()
        trashed = self.create_task()
        self.assertTrue(eventually(lambda: {ends, trashed} <= self.job_list()))
        self.assertEqual(self.run_status(ends), "kProcessing")
        self.changes()
        self.wfsim.stop_service("EventBroker")
        self.assertTrue(eventually(lambda: LOST in self.server.stderr(), HANG_GUARD_S),
                        self.server.stderr())

        # While the server hears nothing: two tasks end, one of them goes to the trash, and a
        # new one comes.
        for _ in range(3):
            self.assertIn("answer", self.wfsim.nqcmd("SimControl", "StepClock", "i32:1000"))
        self.assertIn("answer", self.wfsim.nqcmd("TaskManager", "MoveToTrash",
                                                 "list:[str:%s]" % trashed))
        new = self.create_task()

        # Down until the pause has stayed at its longest for two attempts.
        def at_longest():
            pauses = [int(p) for p in FAILED.findall(self.server.stderr())]
            return pauses.count(LOWERED_MAX_PAUSE_MS) >= 2

        self.assertTrue(eventually(at_longest, HANG_GUARD_S), self.server.stderr())
        pauses = [int(p) for p in FAILED.findall(self.server.stderr())]
        self.assertEqual(pauses[:2], [1000, LOWERED_MAX_PAUSE_MS])
        self.assertEqual(self.job_list(), self.seeded | {ends, trashed})
        self.wfsim.start_service("EventBroker")
        answered_at = time.monotonic()
        queues_changed = self.assert_follows_again(answered_at, [new], ended=[ends],
                                                   gone=[trashed])
        self.assertTrue(queues_changed)
        self.assertEqual(self.job_list(), self.seeded | {ends, new})


class BrokerRestartedWhileCfsIsDown(BrokerOutage):
    max_pause_ms = LONG_MAX_PAUSE_MS

    def test_the_partial_reload_stands_and_events_are_followed(self):
        self.wfsim.stop_service("CFS")
        reloads = self.log_count(RELOAD)
        self.wfsim.stop_service("EventBroker")
        self.assertTrue(eventually(lambda: LOST in self.server.stderr(), HANG_GUARD_S),
                        self.server.stderr())
        self.wfsim.start_service("EventBroker")
        # Subscribed again within the pauses before the longest, then one reload that reads
        # the jobs but no queues.
        self.assertTrue(eventually(lambda: self.log_count(PARTIAL_RELOAD) == 1, HANG_GUARD_S),
                        self.server.stderr())
        self.assertIn(SUBSCRIBED_AGAIN, self.server.stderr())
        self.assertIn("Cannot read the public tickets, the current queues are kept: CFS is not "
                      "available", self.server.stderr())
        self.assertEqual(self.job_list(), self.seeded)
        # The reload's own report of every job.
        self.changes()

        new = [self.create_task() for _ in range(3)]
        reported = []

        def listed():
            reported.extend(self.changes()[0])
            return set(new) <= self.job_list()

        # Events, not a later reload: that would come only after the longest pause.
        self.assertTrue(eventually(listed, FOLLOW_LIMIT_S), self.server.stderr())
        reported.extend(self.changes()[0])
        self.assertEqual(sorted(set(reported)), sorted(new))
        self.assertEqual(self.job_list(), self.seeded | set(new))
        self.assertEqual(self.log_count(RELOAD), reloads + 1)
        self.assertEqual(self.log_count(PARTIAL_RELOAD), 1)
        self.assertNotIn("Failed to reload", self.server.stderr())
        # The queues are read again once CFS answers, without another reload.
        mark = len(self.server.stderr())
        self.wfsim.start_service("CFS")
        self.assertTrue(eventually(lambda: "Loading done" in self.server.stderr()[mark:],
                                   HANG_GUARD_S), self.server.stderr()[mark:])
        self.assertIn("public tickets", self.server.stderr()[mark:])
        self.assertEqual(self.log_count(RELOAD), reloads + 1)


class BrokerDownAtStart(BrokerOutage):
    max_pause_ms = LOWERED_MAX_PAUSE_MS
    broker_down_at_start = True

    def test_the_first_subscription_is_tried_again_until_the_broker_answers(self):
        self.assertEqual(self.log_count(FIRST_SUBSCRIPTION_FAILED), 1, self.server.stderr())
        # Down long enough for the pauses to reach their longest.
        self.assertTrue(eventually(
            lambda: [int(p) for p in FAILED.findall(self.server.stderr())][:2]
            == [1000, LOWERED_MAX_PAUSE_MS], HANG_GUARD_S), self.server.stderr())
        waiting = self.create_task()
        self.wfsim.start_service("EventBroker")
        answered_at = time.monotonic()
        # The reload after subscribing shows the task made while no event came.
        self.assert_follows_again(answered_at, [waiting])
        self.assertIn(SUBSCRIBED_AGAIN, self.server.stderr())
        # From here on events: a new task shows once.
        new = self.create_task()
        self.assert_follows_again(time.monotonic(), [new])
        self.assertEqual(self.job_list(), self.seeded | {waiting, new})
        self.assertEqual(self.log_count(FIRST_SUBSCRIPTION_FAILED), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
