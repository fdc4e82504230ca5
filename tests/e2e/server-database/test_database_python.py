"""End-to-end: the job database booted from the demo installation, read through
dovel-testhost --database (or dovelsrv, see installation.py) with Python's standard library."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import Installation  # noqa: E402
from soapclient import call, login  # noqa: E402

EXPECTED_QUEUES = {
    "/DigitalPrint/Short Run": ("Digital print@Short Run", "*"),
    "/Imposition/4-up Sheetwise": ("Imposition@4-up Sheetwise", "PDF"),
    "/PlateOutput/CTP Plates": ("Plate output@CTP Plates", "*"),
    "/Preflight/Standard PDF": ("Preflight@Standard PDF", "PDF,PS,EPS"),
    "/Proofing/Contract Proof": ("Proofing@Contract Proof", "PDF,TIFF"),
}


class DatabaseFromInstallation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Installation(args=("--database",))
        # Class cleanups run after tearDownClass, and also when setUpClass fails.
        cls.addClassCleanup(cls.site.stop)
        cls.port = cls.site.port
        cls.client = login(cls.port, "anna", "anna-demo")

    @classmethod
    def tearDownClass(cls):
        code = cls.site.stop()
        if code != 0:
            raise AssertionError("dovel-testhost ended with %d" % code)

    def answer(self, operation, **members):
        response = call(self.port, operation, ClientID=self.client, **members)
        self.assertEqual(response.status, 200, response.body)
        self.assertNotIn("Error", response.answer or {}, response.body)
        return response.answer

    def queues(self):
        listed = self.answer("GetQueueList")["Queues"]
        return {queue["QueueID"]: queue for queue in listed}

    def test_queues_are_the_public_tickets(self):
        queues = self.queues()
        self.assertEqual(sorted(queues), sorted(EXPECTED_QUEUES))
        for queue_id, (name, kind) in EXPECTED_QUEUES.items():
            self.assertEqual(queues[queue_id]["QueueName"], name)
            self.assertEqual(queues[queue_id]["QueueType"], kind)
        self.assertNotIn("Error processing task type LegacyRIP", self.site.log())
        self.assertIn("Found 5 public tickets", self.site.log())
        self.assertIn("Loading done", self.site.log())

    def test_jobs_are_the_live_tasks(self):
        ids = self.answer("GetJobList")["Jobs"]
        self.assertEqual(len(ids), 5)
        info = self.answer("GetJobInfo", JobLogIDList=ids[:1], JobRelationsIDList=ids)
        jobs = {job["JobID"]: job for job in info["Jobs"]}
        owners = sorted(job["JobOwner"] for job in jobs.values())
        # The approval belongs to the user who must answer it.
        self.assertEqual(owners, ["anna", "carla", "olaf", "olaf", "petra"])
        by_step = {job["JobWorkflowStepName"]: job for job in jobs.values()}
        self.assertEqual(by_step["Digital print"]["JobOwner"], "petra")
        self.assertEqual(by_step["Plate output"]["JobOwner"], "olaf")
        approval = by_step["Checkpoint"]
        self.assertEqual(approval["JobRunStatus"], "kNeedsAttention")
        self.assertEqual(approval["JobAttentionString"], "Release the run to the press?")
        self.assertEqual(approval["ParentJobID"], by_step["Digital print"]["JobID"])
        for job in jobs.values():
            self.assertRegex(job["JobCreationDate"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            self.assertEqual(job["JobSequenceNumber"], -1)
        self.assertEqual(len(info["UpdatedLogInfo"]), 1)
        relations = {entry["JobID"]: entry["JobRelations"] for entry in info["UpdatedRelationsInfo"]}
        parent_entry = relations[approval["JobID"]][0]
        self.assertEqual(parent_entry["JobRelationType"], "kSuperJob")
        self.assertEqual(parent_entry["JobRelationJobID"], by_step["Digital print"]["JobID"])
        children = relations[by_step["Digital print"]["JobID"]][1:]
        self.assertEqual([c["JobRelationJobID"] for c in children], [approval["JobID"]])

    def test_queue_parameters(self):
        answer = self.answer("GetQueueParameters", QueueID="/Preflight/Standard PDF")
        self.assertEqual(answer["MessageType"], "QueueParametersAnswer")
        self.assertIn("QueueParameters", answer)

    def test_ticket_server_down_answers_800(self):
        self.site.wfsim.stop_service("TicketServer")
        try:
            # Level 1 drops the cached tickets: the next use loads again.
            refreshed = self.answer("RefreshDatabase", RefreshLevel=1)
            self.assertEqual(refreshed["MessageType"], "RefreshDatabaseAnswer")
            response = call(self.port, "GetQueueParameters", ClientID=self.client,
                            QueueID="/Imposition/4-up Sheetwise")
            self.assertEqual(response.answer.get("Error"), 800, response.body)
        finally:
            self.site.wfsim.start_service("TicketServer")
        self.assertIn('Failed to load ticket "Imposition/4-up Sheetwise"', self.site.log())
        # Back again: the ticket loads and the parameters come.
        self.answer("GetQueueParameters", QueueID="/Imposition/4-up Sheetwise")


if __name__ == "__main__":
    unittest.main()
