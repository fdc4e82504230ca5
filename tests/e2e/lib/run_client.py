"""run_client.py [--seed FILE] HOST-OPTIONS -- CLIENT...: runs one outside client against wfsim
and the server under test (see installation.py). The client gets the server's port as its last argument and
NQ_SERVER / NQ_LOCATOR_PORT (for nqcmd) in its environment."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from installation import LOGON_SEED, SERVER, Installation  # noqa: E402

CLIENT_LIMIT_S = 180

split = sys.argv.index("--")
options = sys.argv[1:split]
seed = LOGON_SEED
if options[:1] == ["--seed"]:
    seed, options = options[1], options[2:]
site = Installation(args=tuple(options), seed=seed)
try:
    result = subprocess.run([*sys.argv[split + 1:], str(site.port)], env=site.wfsim.env(),
                            timeout=CLIENT_LIMIT_S)
finally:
    try:
        code = site.host.stop()
        log = site.log()  # before wfsim's folder, which holds it, goes
    finally:
        site.wfsim.stop()
print(SERVER, "exit code", code)
if code != 0 or result.returncode != 0:
    # What the server said, for a failure seen only under load.
    print(log[-4000:])
sys.exit(result.returncode or (1 if code != 0 else 0))
