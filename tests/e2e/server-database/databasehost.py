"""dovel-testhost --database against a wfsim of its own: the server's job database booted from
the demo installation, with the server's access rights."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "server-core"))

from soaptest import ServerProcess  # noqa: E402
from wfsimtest import Wfsim  # noqa: E402

SEED = os.path.join(HERE, "..", "server-core", "logon-seed.json")
SOURCE = os.environ.get("DOVEL_SOURCE_DIR", os.path.join(HERE, "..", "..", ".."))


class Installation:
    def __init__(self):
        self.wfsim = Wfsim()
        env = self.wfsim.env()
        env["NQ_DAT_LOCALE"] = os.path.join(SOURCE, "site", "demo", "locale")
        try:
            self.host = ServerProcess(
                SEED, args=("--database",), prefix="dovelhost", program="dovel-testhost",
                env=env, log_path=os.path.join(self.wfsim.folder, "host.log"))
        except Exception:
            self.wfsim.stop()
            raise
        self.port = self.host.port

    def log(self):
        return self.host.log_text()

    def stop(self):
        try:
            return self.host.stop()
        finally:
            self.wfsim.stop()
