"""End-to-end: the rows of a multi-item queue parameter ("Signatures" of the demo's
"/Imposition/4-up Sheetwise") sent with SubmitJob and SetJobParameters, against wfsim and
dovel-testhost --database or dovelsrv, driven by Python's standard library. What the launched
ticket stores and what GetQueueParameters and GetJobParameters answer afterwards are compared
with recorded answers (parameter-rows-expected.json; DOVEL_RECORD=1 writes it anew). A
submission of the most rows a parameter may carry does not hold other clients up: their
listings go on while it runs, none of them waiting for most of it."""
import concurrent.futures
import json
import os
import shutil
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, HERE)

import soaptest  # noqa: E402
from parameterrows import foreign_row, groups_with_rows  # noqa: E402
from soapclient import TEXT_BOOLEANS, Response, call, login  # noqa: E402
from test_submission_python import SAMPLES, SubmissionClient  # noqa: E402

IMPOSITION = "/Imposition/4-up Sheetwise"
# The most rows one parameter of a request may carry.
MOST_ROWS = 10000
# The longest another client's GetJobList may take while those rows are submitted, as a part
# of the submission's own time in the same run. The request's parse may hold it up (about a
# fifth of that time, under a third on a busy machine); the rows applied under the access
# mutex would hold it up for well over half.
LISTING_SHARE = 1 / 2
# Listings answered while the submission runs, at the least.
LISTINGS_DURING = 3
SUBMIT_LIMIT_S = 300
EXPECTED = os.path.join(HERE, "parameter-rows-expected.json")
RECORD = os.environ.get("DOVEL_RECORD") == "1"


def row(name, pages, binding):
    return [{"ParameterID": "Signatures[]/Name", "ParameterType": "SimpleEdit",
             "ParameterValue": name},
            {"ParameterID": "Signatures[]/Pages", "ParameterType": "ValueEdit",
             "ParameterValue": pages},
            {"ParameterID": "Signatures[]/Binding", "ParameterType": "PickList",
             "ParameterValue": binding}]


# Rows sent for "Signatures", by case. The queue's own rows are Cover (4) and Body (16).
CASES = {
    "no rows": [],
    "one row": [row("Insert", "8", "Perfect bound")],
    "two rows changed": [row("Cover", "8", "Perfect bound"), row("Body", "24", "Saddle stitch")],
    "three rows": [row("A", "4", "Saddle stitch"), row("B", "32", "Perfect bound"),
                   row("C", "12", "Saddle stitch")],
    "stored binding value": [row("A", "4", "perfect"), row("B", "x", "nonsense")],
    "rows missing columns": [row("A", "4", "Perfect bound")[:1], row("B", "8", "Saddle stitch")[1:],
                             row("C", "12", "Perfect bound")],
    "foreign sub-parameters": [foreign_row(), foreign_row(), foreign_row()],
}


def signatures(groups):
    for group in groups:
        for parameter in group["GroupParameters"]:
            if parameter["ParameterID"] == "Signatures":
                return parameter
    return None


class ParameterRows(SubmissionClient):
    @classmethod
    def setUpClass(cls):
        cls.start()
        cls.expected = {}
        if not RECORD:
            with open(EXPECTED, encoding="utf-8") as f:
                cls.expected = json.load(f)
        cls.recorded = {}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if RECORD:
            with open(EXPECTED, "w", encoding="utf-8") as f:
                json.dump(cls.recorded, f, indent=1, sort_keys=True, ensure_ascii=False)
                f.write("\n")

    def queue_groups(self):
        answer = self.op("GetQueueParameters", QueueID=IMPOSITION)
        self.assertNotIn("Error", answer)
        return answer["QueueParameters"]["Groups"]

    def check(self, name, seen):
        if RECORD:
            self.recorded[name] = seen
        else:
            self.assertEqual(seen, self.expected[name])

    def test_rows_are_stored_and_answered_as_before(self):
        queue_groups = self.queue_groups()
        for case, rows in CASES.items():
            with self.subTest(case=case):
                sent = groups_with_rows(queue_groups, rows)
                base, path = self.place_holder(queue=IMPOSITION)
                shutil.copy(os.path.join(SAMPLES, "menu-card.pdf"), path)
                answer = self.submit(base, queue=IMPOSITION, QueueParameters=sent)
                self.assertNotIn("Error", answer, self.site.log()[-3000:])
                job_id = answer["NewJobID"]
                seen = {"ticket": self.task_ticket(job_id)["Parameters"]["Signatures"]}
                result = self.op("SetJobParameters", JobID=job_id, JobParameters=sent)
                seen["set result"] = result.get("Result")
                seen["job"] = self.op("GetJobParameters", JobID=job_id).get("JobParameters")
                self.check(case, seen)
                # A submission changes its own copy of the queue's parameters only.
                self.check("queue", signatures(self.queue_groups()))

    def test_other_clients_are_answered_while_the_most_rows_are_submitted(self):
        names = ["r%d" % i for i in range(MOST_ROWS)]
        rows = [[{"ParameterID": "Signatures[]/Name", "ParameterType": "SimpleEdit",
                  "ParameterValue": name}] for name in names]
        base, path = self.place_holder(queue=IMPOSITION)
        shutil.copy(os.path.join(SAMPLES, "menu-card.pdf"), path)
        # Made before the race: the listing client must not wait for this one's own work.
        body = soaptest.envelope("SubmitJob", dict(
            ClientID=self.anna, QueueID=IMPOSITION, BaseFolderURL=base, TemporaryBaseFolder=True,
            FileImportMode="kFileImportDefault", JobOwner="anna", MainJobFileURL="menu-card.pdf",
            QueueParameters=groups_with_rows(self.queue_groups(), rows)), TEXT_BOOLEANS)
        lister = login(self.port, "anna", "anna-demo")
        # The submission's own answer may take long under the sanitizers.
        limit = soaptest.CALL_LIMIT_S
        soaptest.CALL_LIMIT_S = SUBMIT_LIMIT_S
        self.addCleanup(setattr, soaptest, "CALL_LIMIT_S", limit)
        done = threading.Event()
        listings = []
        took = []

        def submit():
            start = time.monotonic()
            try:
                status, _, _, text = soaptest.post(self.port, body,
                                                   '"%s#SubmitJob"' % soaptest.NAMESPACE)
            finally:
                took.append(time.monotonic() - start)
                done.set()
            return Response(status, text).answer

        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            submitted = pool.submit(submit)
            deadline = time.monotonic() + SUBMIT_LIMIT_S
            while not done.is_set() and time.monotonic() < deadline:
                start = time.monotonic()
                answer = call(self.port, "GetJobList", ClientID=lister).answer
                listings.append((time.monotonic() - start, done.is_set()))
                self.assertIn("Jobs", answer)
            answer = submitted.result()
        self.assertNotIn("Error", answer, self.site.log()[-3000:])
        self.assertIn("NewJobID", answer)
        during = len([s for s, after in listings if not after])
        slowest = max(s for s, _ in listings)
        figures = "%d listings answered during the submission of %.3f s, the slowest %.3f s" % (
            during, took[0], slowest)
        print(figures, file=sys.stderr)
        self.assertGreaterEqual(during, LISTINGS_DURING, figures)
        self.assertLessEqual(slowest, took[0] * LISTING_SHARE, figures)
        stored = self.task_ticket(answer["NewJobID"])["Parameters"]["Signatures"]
        self.assertEqual([row["Name"] for row in stored], names)

if __name__ == "__main__":
    unittest.main()
