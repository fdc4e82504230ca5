"""What the job-operation clients share: the installation (wfsim with its clock stopped and
the server with its job database, see installation.py), task states from SimControl "Dump", and the demo's jobs by step."""
import hashlib
import os
import sys
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import Installation  # noqa: E402,F401
from soapclient import call, login  # noqa: E402,F401
from wfsimtest import eventually  # noqa: E402,F401

PASSWORDS = {"olaf": "olaf-demo", "carla": "carla-demo", "anna": "anna-demo"}
PROOF_OPTIONS = ["Proof approved by the customer", "Send back for corrections", "Rejected"]


def stop_clock(wfsim):
    assert "answer" in wfsim.nqcmd("SimControl", "SetClockRate", "f64:0")


def step_clock(wfsim, ms):
    assert "answer" in wfsim.nqcmd("SimControl", "StepClock", "i32:%d" % ms)


def exec_state(wfsim, task_id):
    """The task's execution state as SimControl "Dump" shows it (None once it is gone)."""
    return wfsim.dump()["State"]["TaskManager"]["Tasks"].get(task_id)


def create_task(wfsim, ticket, path, user):
    answer = wfsim.nqcmd("SimControl", "CreateTask", ticket, "url:" + file_url(path), user)
    assert "answer" in answer, answer
    return answer["answer"]


def file_url(path):
    return "file://" + urllib.parse.quote(path)


def local_path(url):
    assert url.startswith("file://"), url
    return urllib.parse.unquote(urllib.parse.urlparse(url).path)


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def production_folder(wfsim):
    return os.path.join(wfsim.folder, "data", "containers", "production")


def fetch(url):
    """The bytes an access point serves: a local file, or what the host answers over HTTP."""
    if url.startswith("file://"):
        with open(local_path(url), "rb") as data:
            return data.read()
    with urllib.request.urlopen(url, timeout=30) as response:
        return response.read()


class InstallationCase(unittest.TestCase):
    """A suite against one installation, with a client context for each demo user."""

    @classmethod
    def setUpClass(cls):
        cls.site = Installation(args=("--database",))
        # Class cleanups run after tearDownClass, and also when setUpClass fails.
        cls.addClassCleanup(cls.site.stop)
        cls.wfsim = cls.site.wfsim
        stop_clock(cls.wfsim)
        cls.port = cls.site.port
        cls.clients = {user: login(cls.port, user, password)
                       for user, password in PASSWORDS.items()}

    @classmethod
    def tearDownClass(cls):
        code = cls.site.stop()
        if code != 0:
            raise AssertionError("the server ended with %d" % code)

    def op(self, operation, user="olaf", **members):
        response = call(self.port, operation, ClientID=self.clients[user], **members)
        self.assertEqual(response.status, 200, response.body)
        return response.answer

    def answer(self, operation, user="olaf", **members):
        answer = self.op(operation, user, **members)
        self.assertEqual(answer.get("Error", 0), 0, answer)
        return answer

    def jobs_by_step(self):
        ids = self.answer("GetJobList")["Jobs"]
        jobs = self.answer("GetJobInfo", JobFilter={"JobIDList": ids})["Jobs"]
        return {job["JobWorkflowStepName"]: job for job in jobs}
