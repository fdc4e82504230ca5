"""End-to-end: dovelsrv against wfsim with the demo site, its clock running. Each round drops the
job logs (RefreshDatabase of level 2); then, while dovelsrv is frozen (SIGSTOP) and reads no
event, the broker queues thousands of events of another task (one TaskManager "SetPriority" that
lists the running task that often) and a note is stored on a finished task; at once after the
thaw the finished task's log is asked for: it is filled from the TaskManager, note included,
while the note's own event still waits behind the queued ones. A marker follows; once the log
shows it, the note's event has been applied. The log then holds the note as often as the
TaskManager does, once, and equals the TaskManager's messages."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import DEMO_SITE, start_dovelsrv  # noqa: E402
from joblogcase import HANG_GUARD_S, StillSiteCase  # noqa: E402
from soapclient import login  # noqa: E402
from wfsimtest import Wfsim, eventually, freeze, thaw  # noqa: E402

# olaf's finished plate output: nothing else adds to its messages.
JOB = "task-000003"
# The demo's running print task, whose priority events queue ahead of the note's.
QUEUED_JOB = "task-000001"
# Enough for the broker to be still sending them when the log has been filled.
QUEUED_EVENTS = 3000
ROUNDS = 3


def queued_ids_file(folder):
    """An nqcmd argument file: the list of QUEUED_JOB, QUEUED_EVENTS times."""
    path = os.path.join(folder, "queued-ids.txt")
    with open(path, "w") as ids:
        ids.write("list:[%s]" % ", ".join(['"%s"' % QUEUED_JOB] * QUEUED_EVENTS))
    return path


class QueuedEventsLogTest(StillSiteCase):
    @classmethod
    def setUpClass(cls):
        # StillSiteCase's calls and checks, on an installation whose clock keeps running.
        cls.wfsim = Wfsim(DEMO_SITE)
        cls.addClassCleanup(cls.wfsim.stop)
        cls.server = start_dovelsrv(cls.wfsim)
        cls.addClassCleanup(cls.server.kill)
        cls.port = cls.server.port
        cls.client = login(cls.port, "anna", "anna-demo")
        cls.queued_ids = queued_ids_file(cls.wfsim.folder)

    def copies(self, text, log):
        return sum(text in item["JobLogText"] for item in log)

    def test_a_note_whose_event_waits_behind_others_is_logged_once(self):
        self.assertGreater(self.wfsim.dump()["Clock"]["Rate"], 0)
        jobs = self.op("GetJobList")["Jobs"]
        self.assertIn(JOB, jobs)
        self.assertIn(QUEUED_JOB, jobs)
        for round_number in range(ROUNDS):
            self.one_round(round_number)

    def one_round(self, number):
        note = "Note%d" % number
        marker = "Marker%d" % number
        answer = self.op("RefreshDatabase", RefreshLevel=2)
        self.assertEqual(answer["MessageType"], "RefreshDatabaseAnswer")
        # Frozen, dovelsrv reads no event: all the queued ones are ahead of the note's, however
        # fast it reads them.
        freeze(self.server.process.pid)
        try:
            queued = self.wfsim.nqcmd("TaskManager", "SetPriority", "@" + self.queued_ids,
                                      "i8:%d" % (number + 1), leak_check=False)
            self.assertIs(queued.get("answer"), True, queued)
            self.add(JOB, note)
        finally:
            thaw(self.server.process.pid)
        answer = self.op("GetJobLog", JobFilter={"JobIDList": [JOB]})
        self.assertEqual(answer["Error"], 0, answer)
        self.assertEqual(self.copies(note, answer["Jobs"][0]["JobLog"]), 1, answer)

        self.add(JOB, marker)
        # The marker's event comes after the note's: once it shows, the note's has been applied.
        self.assertTrue(eventually(lambda: self.copies(marker, self.log(JOB)) > 0, HANG_GUARD_S))
        messages = self.stored(JOB)
        held = [m["Message"] for m in messages].count(note)
        self.assertEqual(held, 1, messages)
        log = self.log(JOB)
        texts = [item["JobLogText"] for item in log]
        self.assertEqual(self.copies(note, log), held, "round %d: %s" % (number, texts))
        self.assertLogHolds(log, messages)


if __name__ == "__main__":
    unittest.main()
