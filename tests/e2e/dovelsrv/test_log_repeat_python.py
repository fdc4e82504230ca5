"""End-to-end: dovelsrv against wfsim with the demo site, its clock stopped, so that every message
added to a task carries one time stamp. A note is added to a finished task, then a marker; a
RefreshDatabase of level 2 and GetJobLog fill the job's log from the TaskManager; then the same
note comes again, with a second marker. The log holds the note twice, as the TaskManager does:
a message equal to an older one is a message of its own, not the older one again."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from joblogcase import HANG_GUARD_S, StillSiteCase, stamp  # noqa: E402
from wfsimtest import eventually  # noqa: E402

# olaf's finished plate output: nothing else adds to its messages.
JOB = "task-000003"
NOTE = "OperatorNote"
FIRST_MARK = "FirstMarker"
SECOND_MARK = "SecondMarker"


class RepeatedMessageTest(StillSiteCase):
    SITE_PREFIX = "dovelsrv-repeat-site"

    def logged(self, text):
        return any(text in item["JobLogText"] for item in self.log(JOB))

    def test_a_message_equal_to_an_older_one_is_logged_again(self):
        self.assertIn(JOB, self.op("GetJobList")["Jobs"])
        self.add(JOB, NOTE)
        self.add(JOB, FIRST_MARK)
        answer = self.op("RefreshDatabase", RefreshLevel=2)
        self.assertEqual(answer["MessageType"], "RefreshDatabaseAnswer")
        self.assertTrue(eventually(lambda: self.logged(FIRST_MARK), HANG_GUARD_S))

        self.add(JOB, NOTE)
        self.add(JOB, SECOND_MARK)
        # The markers' events come after the notes': once the second shows, the note's has been
        # applied.
        self.assertTrue(eventually(lambda: self.logged(SECOND_MARK), HANG_GUARD_S))

        messages = self.stored(JOB)
        self.assertEqual([m["Message"] for m in messages].count(NOTE), 2, messages)
        self.assertEqual(len({stamp(m["Created"]) for m in messages
                              if m["Message"] in (NOTE, FIRST_MARK, SECOND_MARK)}), 1, messages)
        log = self.log(JOB)
        texts = [item["JobLogText"] for item in log]
        self.assertEqual(sum(NOTE in text for text in texts), 2, texts)
        self.assertLogHolds(log, messages)


if __name__ == "__main__":
    unittest.main()
