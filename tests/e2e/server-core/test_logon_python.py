"""End-to-end: logins, logon sessions and job rights of the server's access rights, through
dovel-testhost (or dovelsrv, see installation.py) against wfsim, with Python's standard
library."""
import os
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import Installation, against_dovelsrv  # noqa: E402
from soapclient import call  # noqa: E402
from wfsimtest import eventually  # noqa: E402

PASSWORDS = {"anna": "anna-demo", "olaf": "olaf-demo", "petra": "petra-demo",
             "carla": "carla-demo"}


def login(port, user, password=None):
    """(ClientID or None, Error or None) of CreateClientContext."""
    answer = call(port, "CreateClientContext", user,
                  PASSWORDS.get(user, "") if password is None else password,
                  Application="python-e2e").answer
    if "Error" in answer:
        return None, answer["Error"]
    return answer["ClientContext"]["ClientID"], None


@unittest.skipIf(against_dovelsrv(), "needs the test host's seeded jobs and clock")
class LogonSessions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Installation()
        # Class cleanups run after tearDownClass, and also when setUpClass fails.
        cls.addClassCleanup(cls.site.stop)
        cls.port = cls.site.port
        cls.wfsim = cls.site.wfsim

    @classmethod
    def tearDownClass(cls):
        code = cls.site.host.stop()
        last = cls.site.host.last_line
        sessions = cls.wfsim.sessions()
        cls.site.stop()
        if code != 0 or last != "dovel-testhost: stopped (logon sessions left 0)":
            raise AssertionError("dovel-testhost ended with %d: %s" % (code, last))
        if sessions != 0:
            raise AssertionError("%d sessions outlived the host" % sessions)

    def setUp(self):
        self.assertTrue(eventually(lambda: self.wfsim.sessions() == 0), "sessions left over")

    def tearDown(self):
        for service in ("LogonServer",):
            if not self.wfsim.dump()["Services"][service]:
                self.wfsim.start_service(service)
        # Every context of the test goes: idle long enough, then purged.
        self.site.host.control(cmd="advance-clock", seconds=700)
        self.site.host.control(cmd="purge")

    def op(self, operation, client, **members):
        response = call(self.port, operation, ClientID=client, **members)
        self.assertEqual(response.status, 200, response.body)
        return response.answer

    def test_each_login_holds_one_dovel_session(self):
        anna, error = login(self.port, "anna")
        self.assertIsNone(error)
        self.assertRegex(anna, r"^[0-9a-f-]{36}$")
        self.assertEqual(self.wfsim.sessions(), 1)
        first, _ = login(self.port, "olaf")
        second, _ = login(self.port, "olaf")
        self.assertNotEqual(first, second)
        self.assertEqual(self.wfsim.sessions(), 3)
        self.assertEqual(self.site.host.control(cmd="logon-sessions")["sessions"], 3)
        self.op("ReleaseClientContext", first)
        self.assertTrue(eventually(lambda: self.wfsim.sessions() == 2))
        self.site.host.control(cmd="advance-clock", seconds=700)
        self.site.host.control(cmd="purge")
        self.assertTrue(eventually(lambda: self.wfsim.sessions() == 0))
        self.assertEqual(self.site.host.control(cmd="logon-sessions")["sessions"], 0)

    def test_refused_logins_answer_601_without_a_session(self):
        before = len(self.site.log())
        for user, password in (("anna", "wrong-secret"), ("zoe", "zoe-secret"),
                               ("ANNA", "anna-demo")):
            client, error = login(self.port, user, password)
            self.assertIsNone(client)
            self.assertEqual(error, 601, user)
        self.assertEqual(self.wfsim.sessions(), 0)
        log = self.site.log()[before:]
        self.assertIn("Dovel connecting (127.0.0.1)", log)
        self.assertNotIn("Failed to log in user", log)
        for secret in ("wrong-secret", "zoe-secret", "anna-demo"):
            self.assertNotIn(secret, log)

    def test_a_logon_server_that_went_away_is_used_again_when_back(self):
        before = len(self.site.log())
        self.wfsim.stop_service("LogonServer")
        client, error = login(self.port, "anna")
        self.assertIsNone(client)
        self.assertEqual(error, 100)
        self.assertIn("Failed to log in user: ", self.site.log()[before:])
        self.wfsim.start_service("LogonServer")
        olaf, error = login(self.port, "olaf")
        self.assertIsNone(error)
        self.assertEqual(self.op("DeleteServerJob", olaf, JobID="203")["Error"], 0)
        self.assertEqual(self.wfsim.sessions(), 1)

    def test_job_rights_follow_the_logon_server(self):
        ids = {user: login(self.port, user)[0] for user in PASSWORDS}
        cases = [("DeleteServerJob", "carla", "202", 600), ("DeleteServerJob", "olaf", "203", 0),
                 ("DeleteServerJob", "anna", "202", 0), ("AbortServerJob", "petra", "202", 600),
                 ("IncreasePriority", "carla", "203", 600),
                 ("IncreasePriority", "petra", "202", 0),
                 ("PutJobOnHold", "carla", "201", 0), ("ReleaseJob", "carla", "202", 0)]
        for operation, user, job, code in cases:
            answer = self.op(operation, ids[user], JobID=job)
            self.assertEqual(answer["Error"], code, (operation, user, job))

    def test_owners_keep_their_jobs_while_the_logon_server_is_down(self):
        carla, _ = login(self.port, "carla")
        anna, _ = login(self.port, "anna")
        admin_checks = self.wfsim.calls("LogonServer", "GetNQAdmins")
        before = len(self.site.log())
        self.wfsim.stop_service("LogonServer")
        self.assertEqual(self.op("PutJobOnHold", carla, JobID="201")["Error"], 0)
        self.assertEqual(self.op("DeleteServerJob", anna, JobID="202")["Error"], 600)
        self.assertIn("Failed to check user access rights: ", self.site.log()[before:])
        self.wfsim.start_service("LogonServer")
        self.assertEqual(self.op("DeleteServerJob", anna, JobID="202")["Error"], 0)
        # The administrator was granted at the first question.
        granted = self.wfsim.calls("LogonServer", "GetGrantedUsers")
        self.assertEqual(self.op("DeleteServerJob", anna, JobID="204")["Error"], 0)
        self.assertEqual(self.wfsim.calls("LogonServer", "GetGrantedUsers"), granted)
        self.assertGreater(self.wfsim.calls("LogonServer", "GetNQAdmins"), admin_checks)

    def test_only_administrators_submit_for_other_owners(self):
        carla, _ = login(self.port, "carla")
        anna, _ = login(self.port, "anna")

        def submit(client, owner):
            holder = self.op("GetSubmitJobPlaceHolder", client, QueueID="Proofing@Contract")
            base = holder["SubmitJobPlaceHolder"]["SpoolFolderFileURLs"][0]
            folder = urllib.parse.unquote(urllib.parse.urlparse(base).path)
            with open(os.path.join(folder, "proof.pdf"), "w") as out:
                out.write("%PDF-1.4\n")
            return self.op("SubmitJob", client, QueueID="Proofing@Contract", BaseFolderURL=base,
                           TemporaryBaseFolder=False, FileImportMode="kFileImportDefault",
                           JobOwner=owner, MainJobFileURL="proof.pdf", MainJobName="Proof")

        self.assertEqual(submit(carla, "olaf").get("Error"), 600)
        self.assertIn("NewJobID", submit(carla, "carla"))
        accepted = submit(anna, "olaf")
        self.assertNotIn("Error", accepted)
        self.assertIn("NewJobID", accepted)


class OpenLogon(unittest.TestCase):
    def test_any_name_logs_in_and_that_is_said(self):
        site = Installation(args=("--logon-open",))
        try:
            self.assertIn("SEVERE: ", site.log())
            client, error = login(site.port, "nobody", "anything")
            self.assertIsNone(error)
            self.assertIsNotNone(client)
            self.assertEqual(site.wfsim.sessions(), 1)
            self.assertEqual(site.wfsim.calls("LogonServer", "Logon"), 0)
        finally:
            self.assertEqual(site.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
