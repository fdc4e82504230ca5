"""Runs one outside client against wfsim and dovel-testhost --site with the demo site: the
client gets the host's port as its argument."""
import subprocess
import sys

from sitehost import SiteHost

CLIENT_LIMIT_S = 180

site = SiteHost()
try:
    result = subprocess.run([*sys.argv[1:], str(site.port)], env=site.wfsim.env(),
                            timeout=CLIENT_LIMIT_S)
finally:
    code = site.stop()
print("dovel-testhost exit code", code)
sys.exit(result.returncode or (1 if code != 0 else 0))
