"""wfsim with the demo site, and dovel-testhost serving the same site's public tickets as
queues (--site), with open logins against that wfsim."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from soaptest import ServerProcess  # noqa: E402
from wfsimtest import Wfsim  # noqa: E402

SEED = os.path.join(HERE, "site-seed.json")
EXPECTED = os.path.join(HERE, "expected.json")
DEMO_SITE = os.path.join(os.environ.get("DOVEL_SOURCE_DIR", os.path.join(HERE, "..", "..", "..")),
                         "site", "demo")


def expected():
    """Queue ID -> the expected parameters in order (value None: not compared)."""
    with open(EXPECTED, encoding="utf-8") as f:
        return json.load(f)


class SiteHost:
    def __init__(self, site=DEMO_SITE):
        self.wfsim = Wfsim()
        try:
            self.host = ServerProcess(
                SEED, args=("--logon-open", "--site", site), prefix="sitehost",
                program="dovel-testhost", env=self.wfsim.env(),
                log_path=os.path.join(self.wfsim.folder, "host.log"))
        except Exception:
            self.wfsim.stop()
            raise
        self.port = self.host.port

    def stop(self):
        try:
            return self.host.stop()
        finally:
            self.wfsim.stop()
