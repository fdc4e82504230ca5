"""End-to-end: a reload whose task query the TaskManager forgets between two pages. dovelsrv
without a job limit against wfsim with 5,000 generated tasks, booted whole; "Reset" by nqcmd, and
once the reload reads its pages dovelsrv is paused (SIGSTOP) while wfsim's TaskManager is stopped
and started again, which drops the open query. The next page is answered with an error: the jobs
held stay served to another client (the Python standard-library SOAP client) until the tasks are
read whole again, without another command."""
import json
import os
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from soapclient import call, login  # noqa: E402
from soaptest import binary  # noqa: E402
from test_stop_boot_python import BOOTED, HANG_GUARD_S, RESET_TASKS, GeneratedSite  # noqa: E402
from wfsimtest import eventually  # noqa: E402

KEPT = ("Loading incomplete: a page of tasks could not be read; the jobs held are kept and the "
        "tasks are read again")
REFUSED = "Exception while syncing with Task Manager: No such query"


class PageAnsweredWithAnError(GeneratedSite):
    tasks = RESET_TASKS

    def job_ids(self, server, client):
        response = call(server.port, "GetJobList", ClientID=client)
        self.assertEqual(response.status, 200, response.body)
        return sorted(response.answer["Jobs"])

    def test_the_jobs_held_stay_until_the_tasks_are_read_whole(self):
        server = self.booting(stage=BOOTED)
        client = login(server.port, "anna", "anna-demo")
        held = self.job_ids(server, client)
        self.assertEqual(len(held), self.tasks)
        mark = len(server.stderr())
        reading = server.stderr().count(self.reading_pages)
        reset = subprocess.Popen([binary("nqcmd"), "--timeout", "120000", "--json", "DovelServer",
                                  "Reset"], env=self.wfsim.env(), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        self.addCleanup(reset.wait)
        self.addCleanup(reset.kill)
        self.assertTrue(eventually(lambda: server.stderr().count(self.reading_pages) > reading,
                                   HANG_GUARD_S), server.stderr())
        server.process.send_signal(signal.SIGSTOP)
        try:
            self.wfsim.stop_service("TaskManager")
            self.wfsim.start_service("TaskManager")
        finally:
            server.process.send_signal(signal.SIGCONT)
        out, errors = reset.communicate(timeout=HANG_GUARD_S)
        self.assertEqual(json.loads(out or "{}").get("answer"), 1, out + errors)
        # Until the read-again has read every page, the jobs held are served whole.
        self.assertEqual(self.job_ids(server, client), held)
        log = server.stderr()[mark:]
        self.assertIn(REFUSED, log)
        self.assertIn(KEPT, log)
        self.assertNotIn("Syncing with Task Manager done", log)
        self.assertTrue(eventually(lambda: BOOTED in server.stderr()[mark:], HANG_GUARD_S),
                        server.stderr()[mark:])
        self.assertIn("The jobs could not be read from the TaskManager", server.stderr()[mark:])
        self.assertEqual(self.job_ids(server, client), held)
        self.assertEqual(server.stop(), 0, server.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
