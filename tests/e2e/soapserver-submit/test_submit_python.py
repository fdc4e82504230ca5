"""End-to-end: a full submission through a place holder, refusals and refresh levels, against
soap-testserver with Python's standard library."""
import os
import shutil
import sys
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from soapclient import call, login  # noqa: E402
from soaptest import JOBS_SEED, ServerProcess  # noqa: E402


def local_path(url):
    return urllib.parse.unquote(urllib.parse.urlparse(url).path)


class Submission(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess(JOBS_SEED, args=("--assistant",), prefix="soapsubmit")
        # Class cleanups run after tearDownClass, and also when setUpClass fails.
        cls.addClassCleanup(cls.server.stop)
        cls.port = cls.server.port
        cls.alice = login(cls.port, "alice", "alice-secret")
        cls.carol = login(cls.port, "carol", "carol-secret")
        folders = cls.server.control(cmd="folders")
        assert folders["ok"], folders
        cls.data = folders["data"]
        cls.spool = folders["spool"]
        cls.outside = tempfile.mkdtemp(prefix="soap-outside")
        with open(os.path.join(cls.outside, "secret.txt"), "w") as out:
            out.write("secret")

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        shutil.rmtree(cls.outside, ignore_errors=True)
        # A clean stop: nothing left held, nothing leaked.
        if code != 0:
            raise AssertionError("soap-testserver exit code %d" % code)

    def op(self, operation, client=None, **members):
        response = call(self.port, operation, ClientID=client or self.alice, **members)
        self.assertEqual(response.status, 200, response.body)
        return response.answer

    def place_holder(self):
        answer = self.op("GetSubmitJobPlaceHolder", QueueID="Open@Standard")
        urls = answer["SubmitJobPlaceHolder"]["SpoolFolderFileURLs"]
        self.assertEqual(len(urls), 1)
        return urls[0]

    def submit(self, base, main, owner="", queue="Open@Standard", temporary=False, **extra):
        return self.op("SubmitJob", QueueID=queue, BaseFolderURL=base,
                       TemporaryBaseFolder=temporary, FileImportMode="kFileImportDefault",
                       JobOwner=owner, MainJobFileURL=main, MainJobName="E2E job", **extra)

    def control(self, **command):
        answer = self.server.control(**command)
        self.assertTrue(answer["ok"], answer)
        return answer

    IDLE, HOLD = 1, 2

    def add_file_job(self, job_id, run_status=IDLE):
        """A job whose keyword "Art" is a file in the data folder and "Pages" a folder."""
        self.write(os.path.join(self.data, job_id + "-art.pdf"), "art")
        os.makedirs(os.path.join(self.data, job_id + "-pages"), exist_ok=True)
        paths = {"Art": "data/%s-art.pdf" % job_id, "Pages": "data/%s-pages/" % job_id}
        self.control(cmd="add-file-job", files=paths,
                     job={"id": job_id, "owner": "alice", "name": "Files " + job_id,
                          "runStatus": run_status,
                          "fileKeywords": [{"key": "Art", "main": True},
                                           {"key": "Pages"}]})
        return os.path.join(self.data, job_id + "-art.pdf")

    def job_state(self, job_id):
        return self.control(cmd="job-state", id=job_id)

    @staticmethod
    def write(path, text):
        with open(path, "w") as out:
            out.write(text)

    @staticmethod
    def read(path):
        with open(path) as data:
            return data.read()

    def resubmit_holder(self, job_id):
        holder = self.op("GetResubmitFilesPlaceHolder", JobID=job_id)["ResubmitFilesPlaceHolder"]
        urls = holder["SpoolFolderFileURLs"]
        self.assertEqual(holder["SpoolFolderFileURL"], urls[0])
        return urls[0]

    def resubmit(self, job_id, base, files, client=None, mode="kFileImportDefault",
                 keywords=None):
        keywords = keywords if keywords is not None else ["Art"] * len(files)
        structs = [{"KeyName": key, "MainFile": False, "Compound": False, "Parameter": False}
                   for key in keywords]
        return self.op("ResubmitFiles", client=client, JobID=job_id, BaseFolderURL=base,
                       TemporaryBaseFolder=False, FileImportMode=mode,
                       Keywords=structs, Files=files)

    def intact(self):
        with open(os.path.join(self.outside, "secret.txt")) as data:
            return data.read() == "secret"

    def test_full_submission(self):
        first = self.place_holder()
        second = self.place_holder()
        self.assertNotEqual(first, second)
        folder = local_path(first)
        self.assertTrue(os.path.isdir(folder))
        self.assertTrue(os.path.isfile(os.path.join(folder, ".notask")))
        with open(os.path.join(folder, "a.pdf"), "w") as out:
            out.write("%PDF-1.4\n")
        answer = self.submit(first, "a.pdf", temporary=True)
        self.assertNotIn("Error", answer)
        job = answer["NewJobID"]
        self.assertIn(job, self.op("GetJobList")["Jobs"])
        # The place holder was handed over for deletion; the other one stays.
        self.assertFalse(os.path.exists(folder))
        self.assertTrue(os.path.isdir(local_path(second)))

    def test_refusals_leave_everything_outside_intact(self):
        base = self.place_holder()
        with open(os.path.join(local_path(base), "ok.pdf"), "w") as out:
            out.write("ok")
        os.symlink(os.path.join(self.outside, "secret.txt"),
                   os.path.join(local_path(base), "link.pdf"))
        rows = [
            ("base /etc", dict(base="file:///etc", main="passwd"), 200),
            ("base outside", dict(base="file://" + self.outside + "/", main="secret.txt",
                                  temporary=True), 200),
            ("climbing base", dict(base=base + "../../../../../../../etc/", main="passwd"), 200),
            ("climbing main", dict(base=base, main="../../../../../../../etc/passwd"), 401),
            ("absolute main outside",
             dict(base=base, main="file://" + self.outside + "/secret.txt"), 401),
            ("symlink main", dict(base=base, main="link.pdf"), 401),
            ("smb host", dict(base="smb://elsewhere.invalid/share/", main="a.pdf"), 200),
            ("other owner", dict(base=base, main="ok.pdf", owner="bob"), 600),
            ("invisible queue", dict(base=base, main="ok.pdf", queue="Plates@Standard"), 400),
        ]
        for name, arguments, error in rows:
            answer = self.submit(**arguments)
            self.assertEqual(answer.get("Error"), error, name)
            self.assertNotIn("NewJobID", answer, name)
            self.assertTrue(self.intact(), name)
        self.assertTrue(os.path.isdir(self.outside))

    def test_temporary_flag_on_a_data_folder_is_ignored(self):
        folder = os.path.join(self.data, "shared")
        os.makedirs(folder, exist_ok=True)
        self.write(os.path.join(folder, "d.pdf"), "data")
        answer = self.submit("file://" + folder + "/", "d.pdf", temporary=True)
        self.assertNotIn("Error", answer)
        self.assertIn(answer["NewJobID"], self.op("GetJobList")["Jobs"])
        self.assertEqual(self.read(os.path.join(folder, "d.pdf")), "data")

    def test_missing_job_owner_is_unreadable(self):
        answer = self.op("SubmitJob", QueueID="Open@Standard", BaseFolderURL=self.place_holder(),
                         TemporaryBaseFolder=False, FileImportMode="x", MainJobFileURL="a.pdf")
        self.assertEqual(answer["Error"], 1)

    def test_submission_parameters_reach_the_assistant(self):
        groups = self.op("GetQueueParameters", QueueID="Open@Standard")["QueueParameters"]["Groups"]
        self.assertGreater(len(groups), 0)
        sent = [{"GroupID": groups[0]["GroupID"], "GroupName": groups[0]["GroupName"],
                 "GroupParameters": []}]
        base = self.place_holder()
        self.write(os.path.join(local_path(base), "b.pdf"), "%PDF-1.4\n")
        answer = self.submit(base, "b.pdf", temporary=True, QueueParameters=sent)
        self.assertNotIn("Error", answer)
        job = answer["NewJobID"]
        records = [r for r in self.control(cmd="stored-parameters")["records"] if r["jobID"] == job]
        self.assertEqual(len(records), 1, records)
        record = records[0]
        self.assertEqual(record["fileName"], "E2E job")
        self.assertEqual(record["userName"], "alice")
        self.assertEqual(record["queueName"], "Open@Standard")
        self.assertEqual(record["workflowName"], "Standard")
        self.assertEqual(record["serverName"], "soap-testserver")
        self.assertEqual(record["queueKind"], "VessaQueue")
        self.assertEqual(record["kindNumber"], 1)
        self.assertEqual(record["MISJobID"], "")
        self.assertEqual(record["groupCount"], 1)
        # A submission without "QueueParameters" stores nothing.
        base = self.place_holder()
        self.write(os.path.join(local_path(base), "c.pdf"), "%PDF-1.4\n")
        other = self.submit(base, "c.pdf", temporary=True)["NewJobID"]
        stored = self.control(cmd="stored-parameters")["records"]
        self.assertFalse([r for r in stored if r["jobID"] == other])

    def test_access_copy_cycle(self):
        art = self.add_file_job("F1")
        first = self.op("GetJobFileAccessPoint", JobID="F1", Keyword="Art")
        self.assertEqual(first["Error"], 0)
        self.assertFalse(first["UseFileDirectly"])
        copy = local_path(first["URLs"][0])
        self.assertNotEqual(os.path.realpath(copy), os.path.realpath(art))
        self.assertTrue(os.path.realpath(copy).startswith(os.path.realpath(self.spool) + "/"))
        self.assertEqual(self.read(copy), "art")
        self.write(art, "changed")
        second = self.op("GetJobFileAccessPoint", JobID="F1", Keyword="Art")
        self.assertEqual(second["URLs"], first["URLs"])
        self.assertEqual(self.read(copy), "art")
        for _ in range(2):
            self.assertNotIn("Error", self.op("ReleaseJobFileAccess", JobID="F1", Keyword="Art"))
        fresh = self.op("GetJobFileAccessPoint", JobID="F1", Keyword="Art")
        self.assertEqual(self.read(local_path(fresh["URLs"][0])), "changed")
        self.op("ReleaseJobFileAccess", JobID="F1", Keyword="Art")
        # A folder is used where it lies; an unknown job or keyword is an error.
        folder = self.op("GetJobFileAccessPoint", JobID="F1", Keyword="Pages")
        self.assertTrue(folder["UseFileDirectly"])
        self.assertEqual(self.op("GetJobFileAccessPoint", JobID="nope", Keyword="Art")["Error"], 203)

    def test_resubmission_holds_and_releases(self):
        self.add_file_job("R1", run_status=self.IDLE)
        self.add_file_job("R2", run_status=self.HOLD)
        for job in ("R1", "R2"):
            holder = self.resubmit_holder(job)
            self.write(os.path.join(local_path(holder), "new.pdf"), "new")
            answer = self.resubmit(job, holder, ["new.pdf"])
            self.assertTrue(answer["Result"], answer)
            state = self.job_state(job)
            self.assertEqual(len(state["resubmits"]), 1)
            self.assertEqual(state["resubmits"][0]["keywords"], ["Art"])
            self.assertEqual(os.path.realpath(state["resubmits"][0]["files"][0]),
                             os.path.realpath(os.path.join(local_path(holder), "new.pdf")))
        self.assertEqual(self.job_state("R1")["holdCalls"], ["PutJobOnHold", "ReleaseJob"])
        # Already on hold: it stays on hold.
        self.assertNotIn("ReleaseJob", self.job_state("R2")["holdCalls"])

    def test_resubmission_refusals(self):
        self.add_file_job("A1")
        secret = os.path.join(self.outside, "secret.txt")
        holder = self.resubmit_holder("A1")
        self.write(os.path.join(local_path(holder), "ok.pdf"), "ok")
        refused = self.resubmit("A1", holder, ["ok.pdf"], client=self.carol)
        self.assertEqual((refused["Result"], refused.get("Error")), (False, 600))
        self.assertEqual(self.job_state("A1")["holdCalls"], [])
        rows = [
            ("base outside", dict(base="file://" + self.outside + "/", files=["secret.txt"])),
            ("supplied outside file", dict(base=holder, files=["file://" + secret],
                                           mode="kFileImportUseSuppliedFiles")),
            ("climbing file", dict(base=holder, files=["../../../../../../.." + secret])),
            ("lengths differ", dict(base=holder, files=["ok.pdf"], keywords=["Art", "Pages"])),
        ]
        for name, arguments in rows:
            answer = self.resubmit("A1", **arguments)
            self.assertIs(answer["Result"], False, name)
            self.assertTrue(self.intact(), name)
        self.assertEqual(self.job_state("A1")["resubmits"], [])
        self.assertTrue(os.path.isfile(os.path.join(local_path(holder), "ok.pdf")))

    def test_planted_symlink_as_job_folder_is_refused(self):
        self.add_file_job("S1")
        self.add_file_job("S2")
        target = os.path.join(self.outside, "planted")
        os.makedirs(target)
        os.symlink(target, os.path.join(self.spool, "S1"))
        os.symlink(target, os.path.join(self.spool, "Job S2"))
        answer = self.op("GetResubmitFilesPlaceHolder", JobID="S1")
        self.assertNotIn("ResubmitFilesPlaceHolder", answer)
        self.assertEqual(self.op("GetJobFileAccessPoint", JobID="S2", Keyword="Art")["Error"], 403)
        self.assertEqual(os.listdir(target), [])
        self.assertTrue(self.intact())

    def test_refresh_levels(self):
        for level in (0, 1, 2, 3):
            answer = self.op("RefreshDatabase", RefreshLevel=level)
            self.assertEqual(answer["MessageType"], "RefreshDatabaseAnswer")
            self.assertNotIn("Error", answer)
        response = call(self.port, "RefreshDatabase", ClientID=self.alice)
        self.assertEqual(response.status, 200)
        self.assertIsNone(response.answer)


if __name__ == "__main__":
    unittest.main()
