"""Runs one outside client against wfsim and dovel-testhost --logon: the client gets the host's
port as its argument and NQ_SERVER / NQ_LOCATOR_PORT (for nqcmd) in its environment."""
import subprocess
import sys

from dovelhost import Installation

CLIENT_LIMIT_S = 180

site = Installation()
try:
    result = subprocess.run([*sys.argv[1:], str(site.port)], env=site.wfsim.env(),
                            timeout=CLIENT_LIMIT_S)
finally:
    code = site.stop()
print("dovel-testhost exit code", code)
sys.exit(result.returncode or (1 if code != 0 else 0))
