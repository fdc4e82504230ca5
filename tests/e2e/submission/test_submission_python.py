"""End-to-end: submissions through place holders become TaskManager tasks recorded as jobs,
against wfsim (demo site) and dovel-testhost --database or dovelsrv, driven by Python's
standard library."""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import DEMO_SITE, Installation, against_dovelsrv  # noqa: E402
from soapclient import call, login  # noqa: E402
from soaptest import binary  # noqa: E402
from wfsimtest import eventually  # noqa: E402

SAMPLES = os.path.join(DEMO_SITE, "samples")

PREFLIGHT = "/Preflight/Standard PDF"
PLATES = "/PlateOutput/CTP Plates"
SHORT_RUN = "/DigitalPrint/Short Run"
CLIENTS = 10
EACH = 10


def local_path(url):
    return urllib.parse.unquote(urllib.parse.urlparse(url).path)


class SubmissionClient(unittest.TestCase):
    """A logged-in client of an installation, and what it asks of it."""

    @classmethod
    def start(cls, site=None):
        cls.site = Installation(args=("--database",), site=site)
        # Class cleanups run after tearDownClass, and also when setUpClass fails.
        cls.addClassCleanup(cls.site.stop)
        cls.port = cls.site.port
        cls.anna = login(cls.port, "anna", "anna-demo")
        assert eventually(lambda: cls.queue_ids(cls.anna), 60), cls.site.log()

    @classmethod
    def tearDownClass(cls):
        code = cls.site.stop()
        if code != 0:
            raise AssertionError("server exit code %d" % code)

    @classmethod
    def queue_ids(cls, client):
        answer = call(cls.port, "GetQueueList", ClientID=client).answer or {}
        return [queue["QueueID"] for queue in answer.get("Queues", [])]

    def op(self, operation, client=None, **members):
        response = call(self.port, operation, ClientID=client or self.anna, **members)
        self.assertEqual(response.status, 200, response.body)
        return response.answer

    def place_holder(self, client=None, queue=PREFLIGHT):
        answer = self.op("GetSubmitJobPlaceHolder", client, QueueID=queue)
        urls = answer["SubmitJobPlaceHolder"]["SpoolFolderFileURLs"]
        self.assertEqual(len(urls), 1, answer)
        path = local_path(urls[0])
        self.assertTrue(os.path.exists(os.path.join(path, ".notask")))
        return urls[0], path

    def submit(self, base, client=None, queue=PREFLIGHT, main="menu-card.pdf", **extra):
        members = dict(QueueID=queue, BaseFolderURL=base, TemporaryBaseFolder=True,
                       FileImportMode="kFileImportDefault", JobOwner="anna",
                       MainJobName="E2E job")
        if isinstance(main, list):
            members["MainJobFileURLs"] = main
        else:
            members["MainJobFileURL"] = main
        members.update(extra)
        return self.op("SubmitJob", client, **members)

    def submit_sample(self, client=None, queue=PREFLIGHT, **extra):
        base, path = self.place_holder(client, queue)
        shutil.copy(os.path.join(SAMPLES, "menu-card.pdf"), path)
        # The file's inks as the FileServer reads them.
        shutil.copy(os.path.join(SAMPLES, "menu-card.pdf.inks.json"), path)
        answer = self.submit(base, client, queue, **extra)
        self.assertNotIn("Error", answer, self.site.log()[-3000:])
        self.assertIn("NewJobID", answer)
        return answer["NewJobID"], path

    def task_ticket(self, task_id):
        """The launched ticket: fetched packed with nqcmd, read with dvticket."""
        packed = os.path.join(self.site.wfsim.folder, "ticket-%s.bin" % task_id)
        subprocess.run([binary("nqcmd"), "--timeout", "10000", "--out", packed, "TaskManager",
                        "GetTaskTicket", task_id, "bool:true"], env=self.site.wfsim.env(),
                       check=True, capture_output=True, timeout=30)
        done = subprocess.run([binary("dvticket"), "unpack", packed], check=True,
                              capture_output=True, text=True, timeout=30)
        return json.loads(done.stdout)["Ticket"]

    def task_messages(self, task_id):
        answer = self.site.wfsim.nqcmd("TaskManager", "GetMessages", task_id, "i32:1", "i32:50")
        return answer["answer"][1:]

    def tasks(self):
        return self.site.wfsim.dump()["State"]["TaskManager"]["Tasks"]

    def task_state(self, task_id):
        return self.tasks().get(task_id)

    def job_log(self, job_id):
        """The job's log texts, as GetJobInfo gives them."""
        info = self.op("GetJobInfo", JobLogIDList=[job_id])
        for entry in info.get("UpdatedLogInfo", []):
            if entry["JobID"] == job_id:
                return [item["JobLogText"] for item in entry.get("JobLog", [])]
        return []

    def job_info(self, job_id):
        jobs = self.op("GetJobInfo")["Jobs"]
        matching = [job for job in jobs if job["JobID"] == job_id]
        self.assertEqual(len(matching), 1, jobs)
        return matching[0]

    def ink_colours(self, ticket):
        return [[ink["Color"] for ink in group] for group in ticket["Parameters"]["Inks"]]


class Submission(SubmissionClient):
    @classmethod
    def setUpClass(cls):
        cls.start()

    def test_a_submission_becomes_a_job_that_owns_its_place_holder(self):
        self.assertIn(PREFLIGHT, self.queue_ids(self.anna))
        parameters = self.op("GetQueueParameters", QueueID=PREFLIGHT)
        self.assertNotIn("Error", parameters)
        # The task keeps processing until it is aborted below: with the simulated clock running,
        # a busy machine would let it end first, and an ended task cannot be aborted.
        self.assertIn("answer", self.site.wfsim.nqcmd("SimControl", "SetClockRate", "f64:0"))
        self.addCleanup(self.site.wfsim.nqcmd, "SimControl", "SetClockRate", "f64:1")
        job_id, path = self.submit_sample()

        # The place holder went to the task: its files stay, its tag is gone.
        self.assertTrue(os.path.exists(os.path.join(path, "menu-card.pdf")))
        self.assertFalse(os.path.exists(os.path.join(path, ".notask")))

        ticket = self.task_ticket(job_id)
        self.assertEqual(ticket["SourceType"], "Dovel")
        self.assertEqual(ticket["UserName"], ["anna", "127.0.0.1"])
        self.assertTrue(ticket["JID"])
        self.assertEqual(len(ticket["Inputs"]), 1)
        self.assertTrue(ticket["Inputs"][0]["$url"].endswith("/menu-card.pdf"))

        changes = {}

        def listed():
            answer = self.op("CheckClientContext")
            changes.update(answer.get("Changes", {}))
            return job_id in changes.get("JobIDList", [])

        self.assertTrue(eventually(listed), changes)
        job = self.job_info(job_id)
        self.assertEqual(job["JobName"], "menu-card.pdf")
        self.assertEqual(job["JobOwner"], "anna")
        self.assertEqual(job["JobWorkflowStepName"], "Preflight")
        self.assertEqual(job["MISJobID"], ticket["OrderId"])

        # Deleting the job removes its task, which takes the folder with it. dovel-testhost's
        # place holders lie outside the installation's folders, which the TaskManager never
        # deletes. A running job is ended first: it cannot be deleted while it runs.
        self.assertEqual(self.op("AbortServerJob", JobID=job_id).get("Error", 0), 0)
        self.assertTrue(eventually(
            lambda: self.job_info(job_id)["JobRunStatus"] == "kDone"), self.job_info(job_id))
        self.assertEqual(self.op("DeleteServerJob", JobID=job_id).get("Error", 0), 0)
        self.assertTrue(eventually(lambda: job_id not in self.op("GetJobList")["Jobs"]))
        if against_dovelsrv():
            self.assertTrue(eventually(lambda: not os.path.exists(path)))

    def test_an_order_with_two_records_warns_with_three_parameters(self):
        job_id, _ = self.submit_sample(MISJobID="LH-2038")
        ticket = self.task_ticket(job_id)
        # Sorted newest first: the cover of 3 November.
        self.assertEqual(ticket["JID"], "J-1002")
        self.assertEqual(ticket["OrderId"], "LH-2038")
        warnings = [m for m in self.task_messages(job_id) if m.get("Severity") == "WARNING"]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("more than one job record", warnings[0]["Message"])
        self.assertEqual(warnings[0]["Parameters"], ["LH-2038", "", "Spring brochure cover"])
        self.assertEqual(self.job_info(job_id)["MISJobID"], "LH-2038")
        # The warning reaches the job's log through the TaskManager's event.
        expected = ("MIS job LH-2038 (part ) matches more than one job record; the first, "
                    "Spring brochure cover, was used")
        self.assertTrue(eventually(lambda: expected in self.job_log(job_id)),
                        self.job_log(job_id))

    def test_an_unknown_order_warns_with_two_parameters(self):
        job_id, _ = self.submit_sample(MISJobID="NOPE-1")
        ticket = self.task_ticket(job_id)
        self.assertEqual(ticket["OrderId"], "NOPE-1")
        self.assertFalse(ticket.get("JID"))
        warnings = [m for m in self.task_messages(job_id) if m.get("Severity") == "WARNING"]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("No job record matches", warnings[0]["Message"])
        self.assertEqual(warnings[0]["Parameters"], ["NOPE-1", ""])
        # The warning flag of the launch: the task ends with warnings, and so does the job.
        self.assertTrue(eventually(lambda: self.task_state(job_id) == 1), self.task_state(job_id))
        self.assertTrue(eventually(lambda: self.job_info(job_id)["JobRunStatus"] == "kDone"),
                        self.job_info(job_id))
        expected = "No job record matches MIS job NOPE-1 (part ); a new order was started"
        self.assertTrue(eventually(lambda: expected in self.job_log(job_id)),
                        self.job_log(job_id))

    def test_a_refused_file_before_a_pdf_takes_the_record_of_the_pdf(self):
        base, path = self.place_holder()
        shutil.copy(os.path.join(SAMPLES, "notes.txt"), path)
        shutil.copy(os.path.join(SAMPLES, "menu-card.pdf"), path)
        answer = self.submit(base, main=["notes.txt", "menu-card.pdf"])
        self.assertIn("NewJobID", answer, self.site.log()[-3000:])
        ticket = self.task_ticket(answer["NewJobID"])
        self.assertEqual(ticket["JobName"], "menu-card")
        self.assertEqual([u["$url"].rsplit("/", 1)[1] for u in ticket["Inputs"]],
                         ["notes.txt", "menu-card.pdf"])

    def test_without_taskmanager_nothing_is_launched_and_the_folder_goes(self):
        base, path = self.place_holder()
        shutil.copy(os.path.join(SAMPLES, "menu-card.pdf"), path)
        before = self.op("GetJobList")["Jobs"]
        self.site.wfsim.stop_service("TaskManager")
        try:
            answer = self.submit(base)
        finally:
            self.site.wfsim.start_service("TaskManager")
        self.assertEqual(answer.get("Error"), 100, answer)
        self.assertNotIn("NewJobID", answer)
        self.assertFalse(os.path.exists(path))
        self.assertEqual(sorted(self.op("GetJobList")["Jobs"]), sorted(before))

    def test_an_ink_queue_matches_the_files_inks_into_the_launched_ticket(self):
        queried = self.site.wfsim.calls("FileServer", "Query")
        job_id, _ = self.submit_sample(queue=PLATES)
        self.assertEqual(self.site.wfsim.calls("FileServer", "Query"), queried + 1)
        colours = self.ink_colours(self.task_ticket(job_id))
        flat = [colour for group in colours for colour in group]
        # The queue's inks and the menu card's own, the file's spot ink and die line added.
        for colour in ("185 C", "Cyan", "Magenta", "Yellow", "Black", "LH Bakery Gold",
                       "Die line"):
            self.assertIn(colour, flat, colours)
        self.assertEqual(flat.count("Black"), 1, colours)

    def test_without_fileserver_the_inks_go_unmatched(self):
        self.site.wfsim.stop_service("FileServer")
        try:
            job_id, _ = self.submit_sample(queue=PLATES)
        finally:
            self.site.wfsim.start_service("FileServer")
        colours = self.ink_colours(self.task_ticket(job_id))
        self.assertEqual(sorted(colours), [["185 C"], ["Black"], ["Cyan"], ["Magenta"], ["Yellow"]])
        self.assertIn("Failed to update ink info", self.site.log())

    def finishing_sent(self, steps):
        """The queue's groups as a client sends them back, with only the Finishing rows."""
        answer = self.op("GetQueueParameters", QueueID=SHORT_RUN)
        groups = []
        for group in answer["QueueParameters"]["Groups"]:
            sent = []
            for parameter in group.get("GroupParameters") or []:
                if parameter["ParameterID"] != "Finishing":
                    continue
                rows = [[{"ParameterID": "Finishing[]", "ParameterType": "SimpleEdit",
                          "ParameterValue": step}] for step in steps]
                sent.append({"ParameterID": "Finishing", "ParameterType": "MultipleItems",
                             "ParameterArray": {"ArrayParameters": rows}})
            groups.append({"GroupID": group["GroupID"], "GroupName": group["GroupName"],
                           "GroupParameters": sent})
        self.assertTrue(any(g["GroupParameters"] for g in groups), answer)
        return groups

    def test_list_rows_sent_are_the_rows_launched(self):
        for steps in (["Trim", "Fold", "Drill", "Bind"], ["Bind"]):
            job_id, _ = self.submit_sample(queue=SHORT_RUN,
                                           QueueParameters=self.finishing_sent(steps))
            finishing = self.task_ticket(job_id)["Parameters"]["Finishing"]
            self.assertEqual(finishing.get("$list", finishing), steps)

    def test_concurrent_submissions_from_ten_clients(self):
        clients = [login(self.port, "anna", "anna-demo") for _ in range(CLIENTS)]
        launched_before = self.site.wfsim.calls("TaskManager", "CTPP")
        tasks_before = set(self.tasks())

        def run(client):
            done = []
            for _ in range(EACH):
                done.append(self.submit_sample(client))
            return done

        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            results = [item for batch in pool.map(run, clients) for item in batch]
        ids = [job_id for job_id, _ in results]
        self.assertEqual(len(set(ids)), CLIENTS * EACH)
        listed = self.op("GetJobList")["Jobs"]
        for job_id in ids:
            self.assertEqual(listed.count(job_id), 1, job_id)
        self.assertEqual(self.site.wfsim.calls("TaskManager", "CTPP") - launched_before,
                         CLIENTS * EACH)
        self.assertEqual(set(self.tasks()) - tasks_before, set(ids))
        tagged = [path for _, path in results if os.path.exists(os.path.join(path, ".notask"))]
        self.assertEqual(tagged, [])


class JobParametersOnASiteCopy(SubmissionClient):
    """The demo site with job parameters for plate output: the job's overrides and the ink
    matching both reach the launched ticket."""

    @classmethod
    def setUpClass(cls):
        cls.copy = tempfile.mkdtemp(prefix="site-copy")
        site = os.path.join(cls.copy, "demo")
        shutil.copytree(DEMO_SITE, site)
        jobs_path = os.path.join(site, "jobs.json")
        with open(jobs_path, encoding="utf-8") as jobs_file:
            jobs = json.load(jobs_file)
        jobs["JobParameters"]["PlateOutput"] = {"Device": "ctp-2"}
        with open(jobs_path, "w", encoding="utf-8") as jobs_file:
            json.dump(jobs, jobs_file)
        try:
            cls.start(site)
        except BaseException:
            shutil.rmtree(cls.copy, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            shutil.rmtree(cls.copy, ignore_errors=True)

    def test_overrides_and_inks_reach_the_launched_ticket(self):
        job_id, _ = self.submit_sample(queue=PLATES, MISJobID="LH-2040")
        ticket = self.task_ticket(job_id)
        self.assertEqual(ticket["JID"], "J-1003")
        self.assertEqual(ticket["Parameters"]["Device"], "ctp-2")
        flat = [colour for group in self.ink_colours(ticket) for colour in group]
        for colour in ("185 C", "Cyan", "Magenta", "Yellow", "Black", "LH Bakery Gold",
                       "Die line"):
            self.assertIn(colour, flat)
        self.assertEqual(ticket["Inputs"][0]["$url"].rsplit("/", 1)[1], "menu-card.pdf")


if __name__ == "__main__":
    unittest.main(verbosity=2)
