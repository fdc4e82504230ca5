"""End-to-end: a job's log of 1,200 messages comes through GetJobInfo whole, in the
installation's order and without duplicates, although every message also arrived as an event;
Python's standard library against the server with its job database, nqcmd for the
TaskManager."""
import concurrent.futures
import os
import unittest

from jobops import InstallationCase, create_task, eventually, production_folder

MESSAGES = 1200


class LongJobLog(InstallationCase):
    def log_texts(self, job_id):
        answer = self.answer("GetJobInfo", JobFilter={"JobIDList": [job_id]},
                             JobLogIDList=[job_id])
        [log] = answer.get("UpdatedLogInfo", [{"JobLog": []}])
        return [item["JobLogText"] for item in log["JobLog"]]

    def test_a_1200_message_log_comes_whole_and_in_order(self):
        path = os.path.join(production_folder(self.wfsim), "long.pdf")
        with open(path, "wb") as out:
            out.write(b"%PDF-1.4\n")
        task = create_task(self.wfsim, "Preflight/Standard PDF", path, "olaf")
        self.assertTrue(eventually(lambda: task in self.answer("GetJobList")["Jobs"]))

        def add(n):
            # nqcmd's leaks are its own tests' business; here the scan would be 1,200 times.
            return self.wfsim.nqcmd("TaskManager", "AddMessage", task,
                                    "dict:{Severity=str:INFO, Message=str:line-%04d}" % n,
                                    leak_check=False)

        # One nqcmd process a message, two at once, so the installation's order is its own.
        # No more: a crowd of processes would starve the tests that run beside this one on a
        # small machine, and costs more processor time in all.
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            added = list(pool.map(add, range(MESSAGES)))
        self.assertEqual([a for a in added if "answer" not in a], [])

        # The installation's own log, read in pages as the server reads it.
        expected = []
        while True:
            page = self.wfsim.nqcmd("TaskManager", "GetMessages", task,
                                    "i32:%d" % (len(expected) + 1), "i32:500")
            self.assertIn("answer", page, page)
            messages = page["answer"][1:]
            expected += [message["Message"] for message in messages]
            if len(messages) < 500:
                break
        self.assertEqual(sorted(t for t in expected if t.startswith("line-")),
                         ["line-%04d" % n for n in range(MESSAGES)])

        seen = {}

        def whole():
            seen["log"] = self.log_texts(task)
            return seen["log"] == expected

        self.assertTrue(eventually(whole), "log of %d texts, %d expected; first difference at %s"
                        % (len(seen.get("log", [])), len(expected),
                           next((i for i, (a, b) in enumerate(zip(seen.get("log", []), expected))
                                 if a != b), None)))
        # Asked again, the log is the same: later events added nothing twice.
        self.assertEqual(self.log_texts(task), expected)


if __name__ == "__main__":
    unittest.main()
