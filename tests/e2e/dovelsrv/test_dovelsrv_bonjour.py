"""End-to-end: dovelsrv with "BonjourBroadcasting" announces its SOAP service by DNS-SD
("_Vessa._tcp" on the SOAP port) while it runs and withdraws it when it stops; every word of
the stop command stops it with exit code 0, the same words in capitals are unknown commands.

Two ways: through the fake DNS-SD library (KELNET_DNSSD_LIBRARY names it; the fake writes what
was registered and withdrawn to the journal file that FAKE_DNSSD_JOURNAL names), and inside
tests/support/dnssd/live-stage.sh (DOVEL_DNSSD_LIVE=1) beside a real mDNS daemon on loopback,
watched with avahi-browse."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import launch_dovelsrv, server_env  # noqa: E402
from wfsimtest import Wfsim, eventually, free_port  # noqa: E402

SERVICE_TYPE = "_Vessa._tcp"
STOP_WORDS = ["Shutdown", "ShutDown", "Stop", "stop"]
UNKNOWN_WORDS = ["SHUTDOWN", "STOP"]
LIVE = os.environ.get("DOVEL_DNSSD_LIVE") == "1"
# Hang guard of one avahi-browse run (it ends by itself once the daemon's cache is listed).
BROWSE_LIMIT_S = 20


def set_config(wfsim, key, value):
    answer = wfsim.nqcmd("CFS", "SetAt", "Resources/Dovel/Server/" + key, value)
    assert "answer" in answer, answer


class AnnouncingInstallation(unittest.TestCase):
    """wfsim with the demo site whose CFS tells dovelsrv to announce itself on a free port."""

    @classmethod
    def setUpClass(cls):
        cls.wfsim = Wfsim()
        cls.port = free_port()
        try:
            set_config(cls.wfsim, "Port", "u16:%d" % cls.port)
            set_config(cls.wfsim, "BonjourBroadcasting", "bool:true")
        except BaseException:
            cls.wfsim.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.wfsim.stop()

    def start(self, env=None):
        """dovelsrv running on a free port (the class's port from then on)."""
        server = launch_dovelsrv(self.wfsim, lambda s: s.wait_running(), env)
        self.addCleanup(server.kill)
        type(self).port = server.port
        self.assertTrue(server.running(), server.stderr())
        return server

    def stop_with(self, server, word):
        ignored = self.wfsim.calls("ServerLauncher", "IgnoreServer")
        self.assertEqual(self.wfsim.nqcmd("DovelServer", word).get("answer"), 1, word)
        self.assertEqual(server.wait(), 0, server.stderr())
        # The stop command's own line; a signal stops without it.
        self.assertIn("DovelServer: Stopping\n", server.stderr())
        self.assertEqual(self.wfsim.calls("ServerLauncher", "IgnoreServer"), ignored + 1)


@unittest.skipIf(LIVE, "the live stage runs the real library's test")
class FakeLibraryTest(AnnouncingInstallation):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("KELNET_DNSSD_LIBRARY"):
            raise RuntimeError("KELNET_DNSSD_LIBRARY must name the fake DNS-SD library")
        super().setUpClass()

    def start_journalled(self):
        """dovelsrv running with a journal of its own; answers (server, journal path)."""
        folder = tempfile.mkdtemp(prefix="dovelsrv-dnssd")
        self.addCleanup(shutil.rmtree, folder, True)
        journal = os.path.join(folder, "journal")
        env = server_env(self.wfsim)
        env["FAKE_DNSSD_JOURNAL"] = journal
        return self.start(env), journal

    @staticmethod
    def journal(path):
        """The journal's entries as (what, type, port)."""
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as lines:
            return [tuple(line.split(" ")[:3]) for line in lines.read().splitlines()]

    def test_every_stop_word_withdraws_the_announcement_and_ends_with_exit_code_zero(self):
        for word in STOP_WORDS:
            with self.subTest(word=word):
                server, journal = self.start_journalled()
                registered = ("register", SERVICE_TYPE, str(server.port))
                withdrawn = ("withdraw", SERVICE_TYPE, str(server.port))
                self.assertEqual(self.journal(journal), [registered])
                self.assertIn("Registering Bonjour service...", server.stderr())
                if word == STOP_WORDS[0]:
                    for unknown in UNKNOWN_WORDS:
                        self.assertIn("No such method",
                                      str(self.wfsim.nqcmd("DovelServer", unknown)), unknown)
                    self.assertIsNone(server.process.poll())
                    self.assertEqual(self.journal(journal), [registered])
                self.stop_with(server, word)
                self.assertEqual(self.journal(journal), [registered, withdrawn])

    def test_without_the_setting_nothing_is_announced(self):
        set_config(self.wfsim, "BonjourBroadcasting", "bool:false")
        try:
            server, journal = self.start_journalled()
            self.stop_with(server, "Stop")
        finally:
            set_config(self.wfsim, "BonjourBroadcasting", "bool:true")
        self.assertEqual(self.journal(journal), [])
        self.assertNotIn("Registering Bonjour service...", server.stderr())


@unittest.skipUnless(LIVE, "runs only inside tests/support/dnssd/live-stage.sh")
class LiveDaemonTest(AnnouncingInstallation):
    @classmethod
    def setUpClass(cls):
        if os.environ.get("KELNET_DNSSD_LIBRARY"):
            raise RuntimeError("the live stage uses the system's DNS-SD library")
        super().setUpClass()

    def announced(self):
        """True when avahi-browse resolves the service on loopback and the SOAP port."""
        done = subprocess.run(["avahi-browse", "-r", "-t", "-p", SERVICE_TYPE],
                              capture_output=True, text=True, timeout=BROWSE_LIMIT_S)
        # A browse that failed must not count as "gone".
        self.assertEqual(done.returncode, 0, done.stderr)
        for line in done.stdout.splitlines():
            fields = line.split(";")
            if (fields[0] == "=" and len(fields) > 8 and fields[4] == SERVICE_TYPE
                    and fields[7] == "127.0.0.1" and fields[8] == str(self.port)):
                return True
        return False

    def test_avahi_browse_sees_the_service_while_dovelsrv_runs_and_not_after(self):
        server = self.start()
        self.assertTrue(eventually(self.announced), server.stderr())
        self.stop_with(server, "Stop")
        self.assertTrue(eventually(lambda: not self.announced()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
