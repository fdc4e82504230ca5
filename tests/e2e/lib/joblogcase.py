"""The job-log tests' case: dovelsrv against wfsim's demo site with its clock stopped, a client
logged in as anna, and the TaskManager's stored messages of a task to compare a log with."""
import unittest

from installation import start_still_installation
from soapclient import call, login

# GetJobLog's status of a TaskManager severity.
STATUS = {"INFO": "kInformation", "WARNING": "kWarning", "ERROR": "kError"}
HANG_GUARD_S = 60


def stamp(created):
    """The job log's time stamp of a message's "Created" as nqcmd prints it: milliseconds."""
    iso = created["iso"]
    return iso[:iso.index(".") + 4] + "Z"


class StillSiteCase(unittest.TestCase):
    SITE_PREFIX = "dovelsrv-log-site"

    @classmethod
    def setUpClass(cls):
        start_still_installation(cls, {}, cls.SITE_PREFIX)
        cls.client = login(cls.port, "anna", "anna-demo")

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        if code != 0:
            raise AssertionError("dovelsrv ended with %d" % code)

    def op(self, operation, **members):
        response = call(self.port, operation, ClientID=self.client, **members)
        self.assertEqual(response.status, 200, response.body)
        return response.answer

    def add(self, job, text):
        """The TaskManager stores an INFO message of `text` on the task, and announces it."""
        answer = self.wfsim.nqcmd("TaskManager", "AddMessage", job,
                                  "dict:{Message=str:%s, Severity=str:INFO}" % text)
        self.assertIs(answer.get("answer"), True, answer)

    def log(self, job):
        """The job's log; empty while the server cannot serve it yet."""
        answer = self.op("GetJobLog", JobFilter={"JobIDList": [job]})
        if answer["Error"] != 0:
            return []
        [entry] = answer["Jobs"]
        self.assertEqual(entry["JobID"], job)
        return entry["JobLog"]

    def assertLogHolds(self, log, messages):
        """The log is the TaskManager's messages: their stamps and statuses, in their order."""
        self.assertEqual([(item["JobLogTimeStamp"], item["JobLogStatus"]) for item in log],
                         [(stamp(m["Created"]), STATUS[m["Severity"]]) for m in messages])
        for item, message in zip(log, messages):
            self.assertIn(message["Message"], item["JobLogText"])

    def stored(self, job):
        """The TaskManager's messages of the task, in its order."""
        answer = self.wfsim.nqcmd("TaskManager", "GetMessages", job, "i32:1", "i32:500")["answer"]
        self.assertEqual(answer[0], len(answer) - 1, answer)
        return answer[1:]
