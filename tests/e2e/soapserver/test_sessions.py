#!/usr/bin/env python3
"""End-to-end: log in, poll, release and purge against soap-testserver with Python's
standard library; changes are made through the server's control channel."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))

from soapclient import checked_answer as call  # noqa: E402
from soaptest import SESSIONS_SEED, ServerProcess  # noqa: E402

UNKNOWN = "00000000-0000-4000-8000-000000000000"


class SessionTest(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess(SESSIONS_SEED, prefix="soapsessions")
        self.port = self.server.port

    def tearDown(self):
        code = self.server.stop()
        last = self.server.last_line
        self.assertEqual(code, 0, self.server.stderr_text)
        # Every logged-in context was logged out exactly once (release, purge or stop).
        logins = int(last.split("logins ")[1].split(",")[0])
        logouts = int(last.split("logouts ")[1].split(",")[0])
        self.assertEqual(logins, logouts, last)
        self.assertIn("repeated logouts 0", last)

    def login(self, user="alice", password="alice-secret", **members):
        members.setdefault("Application", "python-e2e")
        return call(self.port, "CreateClientContext", user, password, **members)

    def client_id(self, **members):
        answer = self.login(**members)
        self.assertNotIn("Error", answer)
        return answer["ClientContext"]["ClientID"]

    def check(self, client_id):
        return call(self.port, "CheckClientContext", ClientID=client_id)

    def changed(self, client_id):
        answer = self.check(client_id)
        self.assertNotIn("Error", answer)
        changes = answer["Changes"]
        self.assertEqual(changes["ClientID"], client_id)
        ids = changes.get("JobIDList", [])
        self.assertEqual(len(ids), len(set(ids)), "an ID twice in one answer")
        return changes["QueuesHaveChanged"], ids

    def test_login_answers(self):
        good = self.login()
        self.assertEqual(good["MessageType"], "CreateClientContextAnswer")
        self.assertRegex(good["ClientContext"]["ClientID"], r"^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$")
        bad = self.login(password="wrong")
        self.assertEqual(bad["Error"], 601)
        unauthorized = bad["ClientContext"]["ClientID"]
        self.assertNotEqual(unauthorized, good["ClientContext"]["ClientID"])
        refused = self.check(unauthorized)
        self.assertEqual(refused["Error"], 600)
        self.assertEqual(refused["Changes"]["QueuesHaveChanged"], False)
        missing = call(self.port, "CreateClientContext", "alice", "alice-secret")
        self.assertEqual(missing["Error"], 602)
        self.assertNotIn("ClientContext", missing)
        locked = self.login("locked", "locked-secret")
        self.assertEqual(locked["Error"], 100)
        self.assertNotIn("ClientContext", locked)
        self.assertEqual(self.check(UNKNOWN)["Error"], 100)
        self.assertEqual(call(self.port, "CheckClientContext")["Error"], 1)

    def test_changes_appear_once(self):
        client = self.client_id()
        mine = self.client_id(JobFilter={"JobOwners": ["alice"]})
        self.assertEqual(self.changed(client), (False, []))
        added = self.server.control(cmd="add-job", job={"name": "New", "owner": "alice"})["id"]
        self.server.control(cmd="change-job", id="1002", job={"progress": 0.5})
        self.server.control(cmd="change-job", id="1002", job={"progress": 0.75})
        self.server.control(cmd="change-job", id=added, job={"progress": 0.1})
        self.assertEqual(self.changed(client), (False, [added, "1002"]))
        self.assertEqual(self.changed(client), (False, []))
        self.assertEqual(self.changed(mine), (False, [added]))
        self.server.control(cmd="delete-job", id="1001")
        self.assertEqual(self.changed(client), (False, ["1001"]))
        self.assertEqual(self.changed(mine), (False, ["1001"]))
        self.server.control(cmd="add-queue", queue={"id": "Plate@Standard", "name": "Plate@Standard"})
        self.assertEqual(self.changed(client), (True, []))
        self.assertEqual(self.changed(client), (False, []))
        self.server.control(cmd="change-queue", id="Proof@Standard", queue={"name": "Proofing"})
        self.assertEqual(self.changed(mine)[0], True)
        self.server.control(cmd="delete-queue", id="Plate@Standard")
        self.assertEqual(self.changed(client)[0], True)

    def test_release_ends_the_context(self):
        client = self.client_id()
        answer = call(self.port, "ReleaseClientContext", ClientID=client)
        self.assertEqual(answer, {"MessageType": "ReleaseClientContextAnswer"})
        self.assertEqual(self.check(client)["Error"], 100)
        stats = self.server.control(cmd="stats")
        self.assertEqual(stats["logouts"], 1)
        self.assertEqual(stats["clients"], 0)

    def test_stale_context_is_purged(self):
        stale = self.client_id()
        fresh = self.client_id()
        self.server.control(cmd="advance-clock", seconds=300)
        self.changed(fresh)
        self.server.control(cmd="advance-clock", seconds=301)
        self.server.control(cmd="purge")
        self.assertEqual(self.check(stale)["Error"], 100)
        self.changed(fresh)
        self.assertEqual(self.server.control(cmd="stats")["logouts"], 1)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
