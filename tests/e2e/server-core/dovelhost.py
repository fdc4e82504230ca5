"""dovel-testhost with the server's access rights against a wfsim of its own."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from soaptest import ServerProcess  # noqa: E402
from wfsimtest import Wfsim  # noqa: E402

SEED = os.path.join(HERE, "logon-seed.json")


class Installation:
    """wfsim, then dovel-testhost --logon (or --logon-open) with the seeded test jobs."""

    def __init__(self, open_logon=False):
        self.wfsim = Wfsim()
        try:
            self.host = ServerProcess(
                SEED, args=("--logon-open" if open_logon else "--logon",), prefix="dovelhost",
                program="dovel-testhost", env=self.wfsim.env(),
                log_path=os.path.join(self.wfsim.folder, "host.log"))
        except Exception:
            self.wfsim.stop()
            raise
        self.port = self.host.port

    def log(self):
        return self.host.log_text()

    def stop(self):
        """Stops the host, then wfsim; answers the host's exit code."""
        try:
            return self.host.stop()
        finally:
            self.wfsim.stop()
