"""End-to-end: a full submission through a place holder, refusals and refresh levels, against
soap-testserver with Python's standard library."""
import os
import shutil
import sys
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "soapserver-jobs"))

from harness import TestServer  # noqa: E402
from soapclient import call, login  # noqa: E402


def local_path(url):
    return urllib.parse.unquote(urllib.parse.urlparse(url).path)


class Submission(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = TestServer()
        cls.port = cls.server.port
        cls.alice = login(cls.port, "alice", "alice-secret")
        cls.outside = tempfile.mkdtemp(prefix="soap-outside")
        with open(os.path.join(cls.outside, "secret.txt"), "w") as out:
            out.write("secret")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.outside, ignore_errors=True)

    def op(self, operation, **members):
        response = call(self.port, operation, ClientID=self.alice, **members)
        self.assertEqual(response.status, 200, response.body)
        return response.answer

    def place_holder(self):
        answer = self.op("GetSubmitJobPlaceHolder", QueueID="Open@Standard")
        urls = answer["SubmitJobPlaceHolder"]["SpoolFolderFileURLs"]
        self.assertEqual(len(urls), 1)
        return urls[0]

    def submit(self, base, main, owner="", queue="Open@Standard", temporary=False):
        return self.op("SubmitJob", QueueID=queue, BaseFolderURL=base,
                       TemporaryBaseFolder=temporary, FileImportMode="kFileImportDefault",
                       JobOwner=owner, MainJobFileURL=main, MainJobName="E2E job")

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
            ("climbing main", dict(base=base, main="../../../../../../../etc/passwd"), 401),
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

    def test_missing_job_owner_is_unreadable(self):
        answer = self.op("SubmitJob", QueueID="Open@Standard", BaseFolderURL=self.place_holder(),
                         TemporaryBaseFolder=False, FileImportMode="x", MainJobFileURL="a.pdf")
        self.assertEqual(answer["Error"], 1)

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
