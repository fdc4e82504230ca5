"""End-to-end: jobs follow their tasks through the broker's events while clients control them:
a task created through SimControl runs to its end, holds and priorities come back, a job is
aborted and deleted, a checkpoint is answered; Python's standard library
against the server with its job database and wfsim with its clock stepped through nqcmd."""
import os
import unittest

from jobops import (PROOF_OPTIONS, InstallationCase, create_task, eventually, exec_state,
                    production_folder, step_clock)


class JobLifecycle(InstallationCase):
    def job(self, job_id, with_log=False):
        """The job's info (None when it is gone), with its log texts under "Log"."""
        members = {"JobFilter": {"JobIDList": [job_id]}}
        if with_log:
            members["JobLogIDList"] = [job_id]
        answer = self.answer("GetJobInfo", **members)
        if not answer.get("Jobs"):
            return None
        [info] = answer["Jobs"]
        if with_log:
            [log] = answer.get("UpdatedLogInfo", [{"JobLog": []}])
            info["Log"] = [item["JobLogText"] for item in log["JobLog"]]
        return info

    def wait_for(self, job_id, **expected):
        """Waits until the job shows every expected field; answers its info."""
        seen = {}

        def shows():
            seen["info"] = self.job(job_id)
            info = seen["info"] or {}
            return all(info.get(key) == value for key, value in expected.items())

        try:
            eventually(shows)
        except AssertionError:
            self.fail("job %s never showed %s: %s" % (job_id, expected, seen.get("info")))
        return seen["info"]

    def input_file(self, name, content=b"%PDF-1.4\n"):
        path = os.path.join(production_folder(self.wfsim), name)
        with open(path, "wb") as out:
            out.write(content)
        return path

    def changed(self, user="olaf"):
        return self.answer("CheckClientContext", user)["Changes"].get("JobIDList", [])

    def test_created_task_runs_to_its_end(self):
        self.changed()
        task = create_task(self.wfsim, "Preflight/Standard PDF", self.input_file("run.pdf"),
                           "olaf")
        seen = set()
        eventually(lambda: seen.update(self.changed()) or task in seen)
        self.wait_for(task, JobRunStatus="kProcessing", JobOwner="olaf")
        step_clock(self.wfsim, 1000)
        self.wait_for(task, JobProgress=0.4)
        step_clock(self.wfsim, 1000)
        self.wait_for(task, JobProgress=0.8)
        step_clock(self.wfsim, 1000)
        done = self.wait_for(task, JobRunStatus="kDone", JobJobStatus="kSuccess")
        self.assertEqual(done["JobProgress"], 1.0)
        self.assertEqual(self.job(task, with_log=True)["Log"],
                         ["Checking fonts and images", "Preflight report written"])

    def test_hold_and_release_come_back(self):
        job = self.jobs_by_step()["Digital print"]["JobID"]
        self.answer("PutJobOnHold", JobID=job)
        self.assertEqual(exec_state(self.wfsim, job), -1)
        self.wait_for(job, JobRunStatus="kHold")
        self.answer("ReleaseJob", JobID=job)
        self.wait_for(job, JobRunStatus="kProcessing")

    def test_priority_comes_back(self):
        job = self.jobs_by_step()["Plate output"]
        self.assertEqual(job["JobPriority"], 60)
        self.answer("IncreasePriority", JobID=job["JobID"])
        self.wait_for(job["JobID"], JobPriority=40)
        self.answer("DecreasePriority", JobID=job["JobID"])
        self.wait_for(job["JobID"], JobPriority=60)

    def test_abort_then_delete(self):
        task = create_task(self.wfsim, "DigitalPrint/Short Run", self.input_file("abort.pdf"),
                           "olaf")
        self.wait_for(task, JobRunStatus="kProcessing")
        self.assertEqual(self.op("DeleteServerJob", JobID=task)["Error"], 900)
        self.answer("AbortServerJob", JobID=task)
        self.wait_for(task, JobRunStatus="kDone", JobJobStatus="kError")
        self.answer("DeleteServerJob", JobID=task)
        eventually(lambda: task not in self.answer("GetJobList")["Jobs"])
        self.assertIsNone(exec_state(self.wfsim, task))

    def test_checkpoint_reached_and_answered(self):
        task = create_task(self.wfsim, "Proofing/Contract Proof", self.input_file("proof.pdf"),
                           "olaf")
        step_clock(self.wfsim, 1000)
        self.wait_for(task, JobRunStatus="kNeedsAttention",
                      JobAttentionString="Approve the contract proof?")
        options = self.answer("GetJobAttentionOptions", JobFilter={"JobIDList": [task]})["Jobs"]
        self.assertEqual(options, [{"JobID": task, "JobAttentionOptions": PROOF_OPTIONS}])

        def execute(user, option):
            answer = self.answer("ExecuteJobAttentionOption", user,
                                 JobFilter={"JobIDList": [task]}, ExecuteJobAttentionOption=option)
            return answer["Jobs"][0]["ExecuteAttentionOptionState"]

        self.assertEqual(execute("carla", PROOF_OPTIONS[1]), 1)
        self.assertEqual(execute("olaf", PROOF_OPTIONS[1]), 0)
        eventually(lambda: "answered by olaf@127.0.0.1: Corrections" in self.wfsim.log())
        step_clock(self.wfsim, 1000)
        self.wait_for(task, JobRunStatus="kDone", JobJobStatus="kSuccess")
        log = self.job(task, with_log=True)["Log"]
        self.assertIn("Checkpoint answered by olaf@127.0.0.1: Corrections", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
