"""Runs the SOAP::Lite submission client against a freshly seeded soap-testserver."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "soapserver-jobs"))

from harness import TestServer  # noqa: E402

CLIENT_LIMIT_S = 120

outside = tempfile.mkdtemp(prefix="soap-outside")
with open(os.path.join(outside, "secret.txt"), "w") as out:
    out.write("secret")
server = TestServer()
try:
    result = subprocess.run(["perl", os.path.join(HERE, "submit_client.pl"), str(server.port), outside],
                            timeout=CLIENT_LIMIT_S)
finally:
    code = server.stop()
    shutil.rmtree(outside, ignore_errors=True)
print("soap-testserver exit code", code)
sys.exit(result.returncode or (1 if code != 0 else 0))
