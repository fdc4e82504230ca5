"""Runs the SOAP::Lite client against a freshly seeded soap-testserver."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))

from soaptest import JOBS_SEED, ServerProcess  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

CLIENT_LIMIT_S = 120

server = ServerProcess(JOBS_SEED, prefix="soapjobs")
try:
    result = subprocess.run(["perl", os.path.join(HERE, "jobs_client.pl"), str(server.port)],
                            timeout=CLIENT_LIMIT_S)
finally:
    code = server.stop()
print("soap-testserver exit code", code)
sys.exit(result.returncode or (1 if code != 0 else 0))
