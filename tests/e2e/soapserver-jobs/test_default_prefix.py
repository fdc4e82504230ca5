"""End-to-end: SOAP::Lite with its default envelope prefix against soap-testserver. Its calls are
answered as the project's own clients' are, and each is taken as soon as it has arrived: the
front reads none of them until its idle limit."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from soaptest import CALL_LIMIT_S, JOBS_SEED, ServerProcess  # noqa: E402


class DefaultPrefix(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess(JOBS_SEED, prefix="soapprefix")
        self.addCleanup(self.server.stop)

    def test_soap_lite_defaults_are_answered_once_arrived(self):
        done = subprocess.run(["perl", os.path.join(HERE, "default_prefix_client.pl"),
                               str(self.server.port)],
                              capture_output=True, text=True, timeout=CALL_LIMIT_S * 3)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), ["10", "100", "9"])
        front = self.server.control(cmd="stats")["front"]
        self.assertEqual(front["accepted"], 2, front)
        # A request the front did not see whole would have been read until its idle limit.
        self.assertEqual(front["timeOuts"], 0, front)


if __name__ == "__main__":
    unittest.main(verbosity=2)
