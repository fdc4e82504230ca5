"""End-to-end: the parameter assistant's earlier jobs and their parameters, from the demo
installation's TaskManager and HistoryServer through dovel-testhost --database, with Python's
standard library."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, HERE)

from installation import Installation, against_dovelsrv  # noqa: E402
from historysetup import NAMES, QUEUE, add_history, contains, saved_filter, within_days  # noqa: E402
from soapclient import call, login  # noqa: E402

NEWEST_FIRST = list(reversed(NAMES))
RECENT_E2E = saved_filter(contains(1, "e2e-hist"), within_days(2))


class ParameterAssistant(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Installation(args=("--database",))
        # Class cleanups run after tearDownClass, and also when setUpClass fails.
        cls.addClassCleanup(cls.site.stop)
        cls.port = cls.site.port
        cls.ids = add_history(cls.site)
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

    def previous(self, text, skip, maximum):
        answer = self.answer("GetPreviousJobsKelTrackParameters", Filter=text, SkipCount=skip,
                             MaxResults=maximum)
        return answer.get("JobList") or []

    def test_saved_filter_lists_matching_jobs_newest_first(self):
        jobs = self.previous(RECENT_E2E, 0, 100)
        self.assertEqual([job["fileName"] for job in jobs], NEWEST_FIRST)
        for job in jobs:
            self.assertEqual(job["jobID"], self.ids[job["fileName"]])
            self.assertEqual(job["userName"], "anna")
            self.assertEqual(job["queueName"], QUEUE)
            self.assertRegex(job["dateTime"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")
        dates = [job["dateTime"] for job in jobs]
        self.assertEqual(dates, sorted(dates, reverse=True))
        # The seeded history task of yesterday, alone.
        menu = self.previous(saved_filter(contains(1, "menu"), within_days(2)), 0, 10)
        self.assertEqual([job["fileName"] for job in menu], ["menu-card.pdf"])
        self.assertEqual(menu[0]["userName"], "olaf")
        self.assertEqual(menu[0]["queueName"], "Imposition@4-up Sheetwise")
        self.assertEqual(menu[0]["MISJobID"], "LH-2012")
        # Within 0 days: nothing started after now.
        self.assertEqual(self.previous(saved_filter(contains(1, "menu"), within_days(0)), 0, 10),
                         [])

    def test_skip_count_and_max_results(self):
        cases = [
            # (skip, max, names): the first page is never cut at MaxResults.
            (0, 2, NEWEST_FIRST),
            (2, 0, NEWEST_FIRST[2:]),
            (2, 3, NEWEST_FIRST[2:]),
            (2, 2, []),
            (-3, 1, NEWEST_FIRST),
            (7, 0, []),
        ]
        for skip, maximum, names in cases:
            jobs = self.previous(RECENT_E2E, skip, maximum)
            self.assertEqual([job["fileName"] for job in jobs], names, (skip, maximum))
        # A negative maximum is refused: an empty list and a warning in the host's log.
        self.assertEqual(self.previous(RECENT_E2E, 0, -1), [])

    def test_filter_on_queue_and_a_broken_filter(self):
        by_queue = saved_filter(contains(2, "Standard"), contains(1, "e2e-hist-1"))
        self.assertEqual([job["fileName"] for job in self.previous(by_queue, 0, 10)],
                         ["e2e-hist-1.pdf"])
        other_queue = saved_filter(contains(2, "Sheetwise"), contains(1, "e2e-hist"))
        self.assertEqual(self.previous(other_queue, 0, 10), [])
        # Text that is no saved filter restores nothing: every top-level record may come.
        garbage = self.previous("Filter { Criterion { Attribute=1 RuleType=", 0, 5)
        self.assertGreaterEqual(len(garbage), 1)
        # Client text stays data: quotes and operators find nothing.
        self.assertEqual(self.previous(saved_filter(contains(1, "' OR 1=1 --")), 0, 10), [])

    def test_previous_submit_parameters_live_then_history(self):
        live = self.answer("GetPreviousSubmitParameters", JobName="brochure-a4.pdf",
                           QueueName=QUEUE)
        self.assertEqual(live["operatorName"], "anna")
        self.assertTrue(live["Groups"])
        queue = self.answer("GetQueueParameters", QueueID="/Preflight/Standard PDF")
        self.assertTrue(queue["QueueParameters"])
        earlier = self.answer("GetPreviousSubmitParameters", JobName="e2e-hist-3.pdf",
                              QueueName=QUEUE)
        self.assertEqual(earlier["operatorName"], "anna")
        self.assertEqual(earlier["Groups"], live["Groups"])
        if not against_dovelsrv():  # dovelsrv logs at its configured level only
            self.assertIn("Checking task history #2", self.site.log())
        unknown = self.answer("GetPreviousSubmitParameters", JobName="never-seen.pdf",
                              QueueName=QUEUE)
        self.assertNotIn("Groups", unknown)

    def test_job_parameters_by_id(self):
        job_id = self.ids["e2e-hist-2.pdf"]
        answer = self.answer("GetJobKelTrackParameters", JobID=job_id, WorkflowRemainder=False)
        self.assertEqual(answer["operatorName"], "anna")
        self.assertRegex(answer["dateTime"], r"^\d{4}-\d\d-\d\dT")
        self.assertTrue(answer["Groups"])
        # The queue's own set is not changed by the look-up.
        again = self.answer("GetQueueParameters", QueueID="/Preflight/Standard PDF")
        self.assertTrue(again["QueueParameters"])
        missing = self.answer("GetJobKelTrackParameters", JobID="task-none",
                              WorkflowRemainder=False)
        self.assertFalse(missing.get("Groups"))
        self.assertEqual(missing.get("operatorName", ""), "")
        if not against_dovelsrv():
            self.assertIn("GetJobKelTrackParameters failed", self.site.log())

    def test_no_query_stays_open(self):
        self.previous(RECENT_E2E, 0, 100)
        self.assertEqual(self.site.wfsim.dump()["State"]["HistoryServer"]["OpenQueries"], 0)


if __name__ == "__main__":
    unittest.main()
