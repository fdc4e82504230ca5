"""End-to-end: dovelsrv against wfsim with the demo site, its clock stopped and no job log asked
for. The clock is stepped six times by 10 minutes, so that the running print task publishes
several messages at once, as a task does that catches up after a freeze or a hold: the first of
their events fills the job's log and the others wait behind it. Then every job's log through
GetJobLog holds wfsim's "GetMessages" of its task, each message once, in the TaskManager's
order."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from joblogcase import HANG_GUARD_S, StillSiteCase  # noqa: E402
from wfsimtest import eventually  # noqa: E402

STEPS = 6
STEP_MS = 10 * 60 * 1000
# The demo's running print task: its remaining messages all come with the first step.
RUNNING_JOB = "task-000001"


class CaughtUpLogTest(StillSiteCase):
    def run_status(self, job):
        [info] = self.op("GetJobInfo", JobFilter={"JobIDList": [job]})["Jobs"]
        return info["JobRunStatus"]

    def test_every_log_holds_each_message_of_its_task_once(self):
        jobs = sorted(self.op("GetJobList")["Jobs"])
        self.assertIn(RUNNING_JOB, jobs)
        self.assertEqual(self.run_status(RUNNING_JOB), "kProcessing")
        before = len(self.stored(RUNNING_JOB))
        for _ in range(STEPS):
            self.assertIn("answer",
                          self.wfsim.nqcmd("SimControl", "StepClock", "i32:%d" % STEP_MS))
        # The task's end is its last event: once the job shows it, every message event before it
        # has been applied.
        self.assertTrue(eventually(lambda: self.run_status(RUNNING_JOB) == "kDone", HANG_GUARD_S))
        self.assertGreaterEqual(len(self.stored(RUNNING_JOB)), before + 2)

        answer = self.op("GetJobLog", JobFilter={"JobIDList": jobs})
        self.assertEqual(answer["Error"], 0, answer)
        logs = {job["JobID"]: job["JobLog"] for job in answer["Jobs"]}
        self.assertEqual(sorted(logs), jobs)
        for job in jobs:
            with self.subTest(job=job):
                messages = self.stored(job)
                self.assertLogHolds(logs[job], messages)


if __name__ == "__main__":
    unittest.main()
