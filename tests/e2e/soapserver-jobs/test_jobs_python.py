"""End-to-end: the job and queue operations of soap-testserver, driven by Python's stdlib."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))

from soapclient import call, login  # noqa: E402
from soaptest import JOBS_SEED, ServerProcess  # noqa: E402

UNKNOWN_CLIENT = "00000000-0000-4000-8000-000000000000"


def ids(jobs):
    return [job["JobID"] for job in jobs]


class JobOperations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess(JOBS_SEED, prefix="soapjobs")
        # Class cleanups run after tearDownClass, and also when setUpClass fails.
        cls.addClassCleanup(cls.server.stop)
        cls.port = cls.server.port
        cls.alice = login(cls.port, "alice", "alice-secret")
        cls.bob = login(cls.port, "bob", "bob-secret")
        cls.carol = login(cls.port, "carol", "carol-secret")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def op(self, operation, client, **members):
        response = call(self.port, operation, ClientID=client, **members)
        self.assertEqual(response.status, 200, response.body)
        return response

    def test_job_list_order_and_filters(self):
        answer = self.op("GetJobList", self.alice).answer
        self.assertEqual(answer["MessageType"], "JobListAnswer")
        self.assertNotIn("Error", answer)
        self.assertEqual(answer["Jobs"], ["10", "100", "9"])  # byte order of the IDs
        by_owner = self.op("GetJobList", self.alice, JobFilter={"JobOwners": ["alice"]}).answer
        self.assertEqual(by_owner["Jobs"], ["100", "9"])
        by_ids = self.op("GetJobList", self.alice, JobFilter={"JobIDList": ["9", "10", "7"]}).answer
        self.assertEqual(by_ids["Jobs"], ["10", "9"])
        bad = self.op("GetJobList", UNKNOWN_CLIENT, JobFilter="not a struct").answer
        self.assertEqual(bad["Error"], 1)
        self.assertEqual(self.op("GetJobList", UNKNOWN_CLIENT).answer["Error"], 100)

    def test_job_info_with_log_and_relations(self):
        answer = self.op("GetJobInfo", self.alice, JobLogIDList=["9", "9", "10"],
                         JobRelationsIDList=["9", "100"]).answer
        self.assertEqual(answer["MessageType"], "JobInfoAnswer")
        jobs = {job["JobID"]: job for job in answer["Jobs"]}
        self.assertEqual(ids(answer["Jobs"]), ["10", "100", "9"])
        self.assertEqual(jobs["9"]["JobName"], "Flyer <A&B>")
        self.assertEqual(jobs["9"]["JobRunStatus"], "kNeedsAttention")
        self.assertEqual(jobs["9"]["JobJobStatus"], "kWarning")
        self.assertEqual(jobs["9"]["JobPriority"], 60)
        self.assertNotIn("ParentJobID", jobs["9"])
        self.assertEqual(jobs["10"]["ParentJobID"], "9")
        self.assertEqual(ids(answer["UpdatedLogInfo"]), ["9"])
        item = answer["UpdatedLogInfo"][0]["JobLog"][0]
        self.assertEqual(item["JobLogStatus"], "kStatusUndefined")
        self.assertEqual(item["JobLogText"], "Preflight done")
        relations = answer["UpdatedRelationsInfo"]
        self.assertEqual(ids(relations), ["100", "9"])
        self.assertEqual(relations[0]["JobRelations"], [])
        self.assertEqual(relations[1]["JobRelations"][0]["JobRelationType"], "kSubJob")
        none = self.op("GetJobInfo", self.alice, JobLogIDList=["10"]).answer
        self.assertNotIn("UpdatedLogInfo", none)

    def test_job_log_worst_code(self):
        answer = self.op("GetJobLog", self.alice).answer
        self.assertEqual(answer["MessageType"], "JobLogAnswer")
        self.assertEqual(answer["Error"], 204)  # job 10 has no log
        self.assertEqual(ids(answer["Jobs"]), ["100", "9"])
        self.assertEqual(answer["Jobs"][1]["JobLog"][0]["JobLogStatus"], "kMilestone")
        only = self.op("GetJobLog", self.alice, JobFilter={"JobIDList": ["9"]}).answer
        self.assertEqual(only["Error"], 0)

    def test_job_relations(self):
        answer = self.op("GetJobRelations", self.alice).answer
        self.assertEqual(answer["MessageType"], "JobRelationsAnswer")
        self.assertEqual(answer["Error"], 2)  # job 10 has none
        self.assertEqual(ids(answer["Jobs"]), ["100", "9"])
        self.assertEqual(answer["Jobs"][1]["JobRelations"][0]["JobRelationJobID"], "10")
        broken = self.op("GetJobRelations", self.alice, JobFilter="x")
        self.assertIsNone(broken.answer)
        self.assertEqual(self.op("GetJobRelations", UNKNOWN_CLIENT).answer["Error"], 100)

    def test_control_codes(self):
        cases = [
            ("PutJobOnHold", self.alice, "9", 0),
            ("ReleaseJob", self.alice, "9", 0),
            ("IncreasePriority", self.alice, "100", 702),
            ("DecreasePriority", self.alice, "9", 0),
            ("DeleteServerJob", self.alice, "10", 900),
            ("AbortServerJob", self.alice, "10", 900),
            ("PutJobOnHold", self.alice, "4711", 203),
            ("IncreasePriority", self.bob, "9", 600),
            ("DeleteServerJob", self.carol, "9", 600),
            ("ReleaseJob", self.carol, "9", 600),
        ]
        for operation, client, job, code in cases:
            answer = self.op(operation, client, JobID=job).answer
            self.assertEqual(answer["MessageType"], operation + "Answer")
            self.assertEqual(answer["Error"], code, (operation, job))
        self.assertEqual(self.op("AbortServerJob", self.alice).answer["Error"], 1)
        state = self.server.control(cmd="job-state", id="9")
        calls = state["controlCalls"]
        self.assertEqual(calls[-3:], ["PutJobOnHold", "ReleaseJob", "DecreasePriority"])
        # Refused calls never reached the job.
        self.assertNotIn("IncreasePriority", calls)
        self.assertNotIn("DeleteServerJob", calls)
        self.assertEqual(calls.count("ReleaseJob"), 1)

    def test_attention_options(self):
        answer = self.op("GetJobAttentionOptions", self.alice,
                         JobFilter={"JobIDList": ["9", "100"]}).answer
        self.assertEqual(answer["MessageType"], "GetJobAttentionOptionsAnswer")
        self.assertEqual(ids(answer["Jobs"]), ["100", "9"])
        self.assertEqual(answer["Jobs"][0]["JobAttentionOptions"], [])
        self.assertEqual(answer["Jobs"][1]["JobAttentionOptions"], ["Continue", "Stop"])
        executed = self.op("ExecuteJobAttentionOption", self.bob,
                           JobFilter={"JobIDList": ["9", "10"]},
                           ExecuteJobAttentionOption="Continue").answer
        self.assertEqual(executed["MessageType"], "ExecuteJobAttentionOptionAnswer")
        states = {job["JobID"]: job["ExecuteAttentionOptionState"] for job in executed["Jobs"]}
        self.assertEqual(ids(executed["Jobs"]), ["10", "9"])
        self.assertEqual(states, {"10": 900, "9": 0})
        state = self.server.control(cmd="job-state", id="9")
        self.assertIn({"option": "Continue", "user": "bob"}, state["executedOptions"])

    def test_queue_list_visibility(self):
        def queue_ids(client):
            return [q["QueueID"] for q in self.op("GetQueueList", client).answer["Queues"]]
        self.assertEqual(queue_ids(self.alice), ["Open@Standard"])
        self.assertEqual(queue_ids(self.bob), ["Open@Standard", "Plates@Standard"])
        queues = self.op("GetQueueList", self.bob).answer["Queues"]
        self.assertEqual(queues[0]["SubmitMode"], "NoSupportForMultipleFiles")
        self.assertEqual(queues[0]["QueueType"], "Proof")
        self.assertEqual(queues[0]["MainFileFilter"], "*.pdf")
        self.assertEqual(queues[1]["SubmitMode"], "RunListAndAuxiliaryFiles")
        self.assertEqual(queues[1]["AuxiliaryQueues"], ["Open@Standard"])
        refused = self.op("GetQueueList", UNKNOWN_CLIENT).answer
        self.assertEqual((refused["Error"], refused["Queues"]), (100, []))

    def test_queue_parameters_full_form(self):
        answer = self.op("GetQueueParameters", self.alice, QueueID="Open@Standard").answer
        self.assertEqual(answer["MessageType"], "QueueParametersAnswer")
        groups = answer["QueueParameters"]["Groups"]
        self.assertEqual([g["GroupID"] for g in groups], ["General", "Color"])
        parameters = {p["ParameterID"]: p for g in groups for p in g["GroupParameters"]}
        types = {p["ParameterType"] for p in parameters.values()}
        self.assertEqual(types, {"SimpleEdit", "ValueEdit", "Toggle", "PickList", "MultipleItems",
                                 "SeparationList", "Password", "LayerList", "DropDownList",
                                 "Parameters", "UndefinedEdit"})
        self.assertEqual(parameters["Title"]["ParameterValue"], "A <b>&")
        self.assertEqual(parameters["Title"]["ParameterShowIf"], 'Mode == "Proof"')
        self.assertTrue(parameters["Title"]["ParameterNoTrimmingFlag"])
        self.assertEqual(parameters["Width"]["ParameterValueType"], "DistanceValue")
        self.assertEqual(parameters["Mode"]["ParameterPossibleValues"], ["Proof", "Final"])
        self.assertEqual(parameters["Media"]["ParameterPredefinedValues"], ["A4", "Letter"])
        array = parameters["Screens"]["ParameterArray"]
        self.assertEqual(array["ArrayID"], "ScreenRows")
        self.assertTrue(array["IsArrayExpandable"])
        self.assertEqual([row[0]["ParameterValue"] for row in array["ArrayParameters"]],
                         ["Cyan", "Magenta"])
        self.assertNotIn("ParameterValue", parameters["Screens"])
        hidden = self.op("GetQueueParameters", self.alice, QueueID="Plates@Standard").answer
        self.assertEqual(hidden, {"MessageType": "QueueParametersAnswer"})
        unknown = self.op("GetQueueParameters", self.alice, QueueID="Nowhere").answer
        self.assertEqual(unknown, {"MessageType": "QueueParametersAnswer"})

    def test_sort_separation_list(self):
        response = call(self.port, "SortSeparationList", QueueID="Plates@Standard",
                        JobSeparationList=["Yellow", "Black", "Cyan"])
        self.assertEqual(response.answer["SortedSeparationList"], ["Black", "Cyan", "Yellow"])
        kept = call(self.port, "SortSeparationList", QueueID="Open@Standard",
                    JobSeparationList=["Yellow", "Black"])
        self.assertEqual(kept.answer["SortedSeparationList"], ["Yellow", "Black"])
        unknown = call(self.port, "SortSeparationList", QueueID="Nowhere",
                       JobSeparationList=["Yellow"])
        self.assertEqual(unknown.status, 200)
        self.assertIsNone(unknown.answer)


if __name__ == "__main__":
    unittest.main(verbosity=2)
