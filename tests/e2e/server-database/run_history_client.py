"""run_history_client.py CLIENT...: makes the earlier jobs of historysetup on wfsim, then runs
one outside client against the server under test (dovel-testhost --database or dovelsrv, see
installation.py); the client gets the server's port and the job ID of "e2e-hist-2.pdf"."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from historysetup import add_history  # noqa: E402
from installation import SERVER, Installation  # noqa: E402

CLIENT_LIMIT_S = 180

site = Installation(args=("--database",))
try:
    earlier = add_history(site)["e2e-hist-2.pdf"]
    result = subprocess.run([*sys.argv[1:], str(site.port), earlier], env=site.wfsim.env(),
                            timeout=CLIENT_LIMIT_S)
finally:
    code = site.stop()
print(SERVER, "exit code", code)
sys.exit(result.returncode or (1 if code != 0 else 0))
