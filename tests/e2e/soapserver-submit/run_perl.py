"""Runs the SOAP::Lite submission client against a freshly seeded soap-testserver."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from soaptest import JOBS_SEED, ServerProcess  # noqa: E402

CLIENT_LIMIT_S = 120

outside = tempfile.mkdtemp(prefix="soap-outside")
with open(os.path.join(outside, "secret.txt"), "w") as out:
    out.write("secret")
try:
    server = ServerProcess(JOBS_SEED, args=("--assistant",), prefix="soapsubmit")
except BaseException:
    shutil.rmtree(outside, ignore_errors=True)
    raise
failures = []
try:
    data = server.control(cmd="folders")["data"]
    with open(os.path.join(data, "P1-art.pdf"), "w") as out:
        out.write("art")
    server.control(cmd="add-file-job", files={"Art": "data/P1-art.pdf"},
                   job={"id": "P1", "owner": "alice", "fileKeywords": [{"key": "Art"}]})
    result = subprocess.run(["perl", os.path.join(HERE, "submit_client.pl"), str(server.port),
                             outside, data],
                            timeout=CLIENT_LIMIT_S, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    print(result.stdout)
    found = re.search(r"new job with parameters: (\S+)", result.stdout)
    if not found:
        failures.append("the client named no job submitted with parameters")
    else:
        stored = [r for r in server.control(cmd="stored-parameters")["records"]
                  if r["jobID"] == found.group(1)]
        expected = {"fileName": "Perl job", "userName": "alice", "queueName": "Open@Standard",
                    "queueKind": "VessaQueue", "kindNumber": 1, "groupCount": 1}
        if len(stored) != 1 or any(stored[0][k] != v for k, v in expected.items()):
            failures.append("stored parameters: %s" % stored)
finally:
    code = server.stop()
    shutil.rmtree(outside, ignore_errors=True)
print("soap-testserver exit code", code)
for failure in failures:
    print("FAIL:", failure)
sys.exit(result.returncode or (1 if code != 0 or failures else 0))
