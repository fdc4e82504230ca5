"""End-to-end: job control, checkpoint answers and job files through dovel-testhost --database
against wfsim with the demo site, driven by Python's standard library; SimControl through
nqcmd shows what reached the TaskManager."""
import os
import unittest

from jobops import (PROOF_OPTIONS, InstallationCase, create_task, eventually, exec_state, fetch,
                    local_path, production_folder, sha256, step_clock)

SUPPLIED = "kFileImportUseSuppliedFiles"


class JobOperations(InstallationCase):
    def refresh(self, level):
        self.answer("RefreshDatabase", "anna", RefreshLevel=level)

    def tm_calls(self, method):
        return self.wfsim.calls("TaskManager", method)

    def test_hold_and_release_reach_the_task(self):
        job = self.jobs_by_step()["Digital print"]["JobID"]
        self.assertEqual(exec_state(self.wfsim, job), 127)
        self.answer("PutJobOnHold", JobID=job)
        self.assertEqual(exec_state(self.wfsim, job), -1)
        self.answer("ReleaseJob", JobID=job)
        self.assertEqual(exec_state(self.wfsim, job), 127)

    def test_delete_while_processing_answers_900_without_a_call(self):
        job = self.jobs_by_step()["Digital print"]["JobID"]
        before = self.tm_calls("MoveToTrash")
        self.assertEqual(self.op("DeleteServerJob", JobID=job)["Error"], 900)
        self.assertEqual(self.tm_calls("MoveToTrash"), before)
        self.assertEqual(exec_state(self.wfsim, job), 127)

    def test_increase_priority_sends_the_next_level(self):
        job = self.jobs_by_step()["Plate output"]
        self.assertEqual(job["JobPriority"], 60)
        before = self.tm_calls("SetPriority")
        self.answer("IncreasePriority", JobID=job["JobID"])
        self.assertEqual(self.tm_calls("SetPriority"), before + 1)
        # The TaskManager holds 50 now: read again, the job shows level 2.
        self.refresh(2)
        self.assertEqual(self.jobs_by_step()["Plate output"]["JobPriority"], 40)

    def test_checkpoint_is_answered_by_its_receiver(self):
        jobs = self.jobs_by_step()
        proof, approval = jobs["Proofing"]["JobID"], jobs["Checkpoint"]["JobID"]
        options = self.answer("GetJobAttentionOptions",
                              JobFilter={"JobIDList": [proof, approval]})["Jobs"]
        self.assertEqual({entry["JobID"]: entry["JobAttentionOptions"] for entry in options},
                         {proof: PROOF_OPTIONS, approval: ["Finished", "Aborted"]})

        def execute(user, job, option):
            answer = self.answer("ExecuteJobAttentionOption", user,
                                 JobFilter={"JobIDList": [job]}, ExecuteJobAttentionOption=option)
            [entry] = answer["Jobs"]
            self.assertEqual(entry["JobID"], job)
            return entry["ExecuteAttentionOptionState"]

        def todos():
            return self.wfsim.dump()["State"]["TaskManager"]["Todos"]

        # The proof's checkpoint was reached before the server started: no to-do is known.
        self.assertEqual(execute("olaf", proof, PROOF_OPTIONS[1]), 100)
        # The approval waits for olaf: carla's answer is refused, an unknown text is none.
        self.assertEqual(execute("carla", approval, "Finished"), 1)
        self.assertEqual(execute("olaf", approval, "Print it anyway"), 301)
        self.assertEqual(todos(), 2)
        self.assertEqual(execute("olaf", approval, "Finished"), 0)
        self.assertEqual(todos(), 1)
        eventually(lambda: "answered by olaf@127.0.0.1: finished" in self.wfsim.log())
        self.assertIn("is not for carla@127.0.0.1", self.wfsim.log())

    def test_taskmanager_stopped_hold_answers_100(self):
        job = self.jobs_by_step()["Digital print"]["JobID"]
        self.wfsim.stop_service("TaskManager")
        try:
            self.assertEqual(self.op("PutJobOnHold", JobID=job)["Error"], 100)
        finally:
            self.wfsim.start_service("TaskManager")
        self.assertIn("Exception holding task: ", self.site.log())
        self.assertEqual(exec_state(self.wfsim, job), 127)

    def test_files_of_a_created_task(self):
        folder = production_folder(self.wfsim)
        source = os.path.join(folder, "e2e input.pdf")
        with open(source, "wb") as out:
            out.write(b"%PDF-1.4\n% first upload\n")
        task = create_task(self.wfsim, "Preflight/Standard PDF", source, "olaf")
        self.refresh(2)
        self.assertIn(task, self.answer("GetJobList")["Jobs"])

        keywords = self.answer("GetJobFileKeywords", JobID=task)["Keywords"]
        self.assertEqual(len(keywords), 1, keywords)
        keyword = keywords[0]["KeyName"]
        self.assertEqual(local_path(keyword), source)
        exists = self.answer("DoesFileKeywordExist", JobID=task,
                             Keywords=[keyword, keyword + ".missing"])["KeywordExists"]
        self.assertEqual(exists, [1, 0])
        self.assertEqual(self.op("GetJobFileAccessPoint", JobID=task, Keyword="nope")["Error"],
                         200)
        point = self.answer("GetJobFileAccessPoint", JobID=task, Keyword=keyword)
        self.assertEqual(fetch(point["URLs"][0]), b"%PDF-1.4\n% first upload\n")
        self.op("ReleaseJobFileAccess", JobID=task, Keyword=keyword)

        def upload(name, content):
            holder = self.answer("GetResubmitFilesPlaceHolder", JobID=task)
            base = holder["ResubmitFilesPlaceHolder"]["SpoolFolderFileURL"]
            path = os.path.join(local_path(base), name)
            with open(path, "wb") as out:
                out.write(content)
            return base, path

        def resubmit(base, keys, names):
            structs = [{"KeyName": key, "MainFile": True, "Compound": False, "Parameter": False}
                       for key in keys]
            return self.op("ResubmitFiles", JobID=task, BaseFolderURL=base,
                           TemporaryBaseFolder=False, FileImportMode=SUPPLIED, Keywords=structs,
                           Files=names)["Result"]

        base, path = upload("second.pdf", b"%PDF-1.4\n% second upload\n")
        uploaded = sha256(path)
        self.assertTrue(resubmit(base, [keyword], ["second.pdf"]))
        self.assertEqual(sha256(source), uploaded)
        self.assertFalse(os.path.exists(path))
        # A second keyword that names no input: the first stays replaced, the answer is false.
        base, path = upload("third.pdf", b"%PDF-1.4\n% third upload\n")
        _, other = upload("fourth.pdf", b"%PDF-1.4\n% fourth\n")
        third = sha256(path)
        self.assertFalse(resubmit(base, [keyword, keyword + ".missing"],
                                  ["third.pdf", "fourth.pdf"]))
        self.assertEqual(sha256(source), third)
        self.assertTrue(os.path.exists(other))
        self.assertEqual(exec_state(self.wfsim, task), 127)

        # After the end the input is the task's output, under the same keyword.
        step_clock(self.wfsim, 5000)
        eventually(lambda: exec_state(self.wfsim, task) == 0)
        self.refresh(1)
        keywords = self.answer("GetJobFileKeywords", JobID=task)["Keywords"]
        self.assertEqual([k["KeyName"] for k in keywords], [keyword])


if __name__ == "__main__":
    unittest.main(verbosity=2)
