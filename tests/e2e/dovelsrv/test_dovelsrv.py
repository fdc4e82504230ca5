"""End-to-end: dovelsrv against wfsim (demo site): start-up lines, the DovelServer commands,
a SOAP login, place holders in the spool folder, the stop by command and by SIGTERM, the start-up
sweep of orphan place holders, and the refusal to start without a TaskManager."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

import installation  # noqa: E402
import wfsimtest  # noqa: E402
from installation import Dovelsrv, launch_dovelsrv, server_env  # noqa: E402
from soapclient import TEXT_BOOLEANS, Response, call, envelope, login  # noqa: E402
from soaptest import NAMESPACE  # noqa: E402
from wfsimtest import Wfsim, eventually, free_port  # noqa: E402

START_LINES = [
    "Waiting for TaskManager to start servicing...",
    "Waiting for ElemServer to start servicing...",
    "Starting Dovel Server",
    "Retrieving configuration from CFS...",
    "Initializing proxies...",
    "Setting up Vessa database...",
    "Setting up user access rights...",
    "Binding SOAP server on port %d...",
    "Accepting SOAP connections on port %d...",
    "Dovel Server is running",
]


class DovelsrvTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wfsim = Wfsim()
        # Class cleanups run after the class's tests, and also when setUpClass fails.
        cls.addClassCleanup(cls.wfsim.stop)
        cls.port = free_port()
        answer = cls.wfsim.nqcmd("CFS", "SetAt", "Resources/Dovel/Server/Port",
                                 "u16:%d" % cls.port)
        assert "answer" in answer, answer
        spool = cls.wfsim.nqcmd("CFS", "[]", "Resources/Dovel/Server", "bool:false")
        cls.spool = None
        url = spool.get("answer", {}).get("entries", {}).get("SpoolFolder", {}).get("url")
        if isinstance(url, str) and url.startswith("file://"):
            cls.spool = url[len("file://"):]

    def start(self):
        """dovelsrv running on a free port (the class's port from then on)."""
        server = launch_dovelsrv(self.wfsim, lambda s: eventually(
            lambda: s.running() or s.process.poll() is not None))
        self.addCleanup(server.kill)
        type(self).port = server.port
        self.assertTrue(server.running(), server.stderr())
        self.assertIsNone(server.process.poll(), server.stderr())
        return server

    def test_starts_in_order_answers_commands_and_stops_on_command(self):
        server = self.start()
        text = server.stderr()
        position = 0
        for line in START_LINES:
            if "%d" in line:
                line = line % self.port
            found = text.find(line, position)
            self.assertGreaterEqual(found, 0, "missing or out of order: %s\n%s" % (line, text))
            position = found

        help_answer = self.wfsim.nqcmd("DovelServer", "Help")["answer"]
        self.assertEqual(help_answer, ["Stop", "GetStatistics",
                                       "TestPublicParameters TicketPath [TK_TTicket] "
                                       "[ThrowIfInvalid(bool)]",
                                       "GetDataFolderURLs", "Reset"])
        statistics = self.wfsim.nqcmd("DovelServer", "GetStatistics")["answer"]
        self.assertIn("Database", statistics)
        self.assertIn("SOAPAccessCount", statistics)
        self.assertEqual(len(statistics["Proxies"]), 8)
        folders = self.wfsim.nqcmd("DovelServer", "GetDataFolderURLs")["answer"]
        self.assertEqual(len(folders), 3, folders)
        self.assertIn("containers/production", folders[0])
        self.assertIn("containers/reprints", folders[1])
        self.assertTrue(folders[2].rstrip("/").endswith("/spool"), folders)
        checked = self.wfsim.nqcmd("DovelServer", "TestPublicParameters",
                                   "DigitalPrint/Short Run")["answer"]
        self.assertIn("Copies", checked["Valid"])
        self.assertIn("Print priority", checked["Valid"])
        self.assertEqual(checked["Invalid"], [])
        self.assertIn("exception", self.wfsim.nqcmd("DovelServer", "TestPublicParameters",
                                                    "DigitalPrint/No Such Ticket"))
        self.assertEqual(self.wfsim.nqcmd("DovelServer", "Reset")["answer"], 1)
        self.assertIn("No such method", str(self.wfsim.nqcmd("DovelServer", "STOP")))

        # SOAP on the configured port.
        answer = call(self.port, "CreateClientContext", "anna", "anna-demo",
                      Application="e2e").answer
        self.assertIn("ClientContext", answer)

        self.assertEqual(self.wfsim.nqcmd("DovelServer", "Stop")["answer"], 1)
        self.assertEqual(server.wait(), 0)
        self.assertIn("Stopped", server.stderr())
        self.assertIn("DovelServer", self.wfsim.dump()["IgnoredServers"])
        self.assertEqual(self.wfsim.sessions("Dovel"), 0)

    def test_place_holders_are_new_tagged_folders_of_the_spool_folder(self):
        if self.spool is None:
            self.skipTest("the demo site has no local spool folder")
        server = self.start()
        client = login(self.port, "anna", "anna-demo")
        # The boot thread loads the queues after the start.
        queues = []

        def listed():
            queues[:] = call(self.port, "GetQueueList", ClientID=client).answer["Queues"]
            return len(queues) == 5

        self.assertTrue(eventually(listed), queues)
        names = sorted(queue["QueueName"] for queue in queues)
        self.assertIn("Digital print@Short Run", names)
        self.assertEqual([name for name in names if name.startswith("tasks.")], [])

        made = []

        def check(urls, by):
            self.assertEqual(len(urls), 1, "%s: %s" % (by, urls))
            self.assertTrue(urls[0].startswith("file:///"), urls)
            self.assertNotIn("//", urls[0][len("file:///"):])
            folder = urllib.parse.unquote(urllib.parse.urlparse(urls[0]).path).rstrip("/")
            self.assertEqual(os.path.dirname(folder), self.spool.rstrip("/"))
            self.assertEqual(os.lstat(folder).st_mode & 0o7777, 0o2770)
            self.assertTrue(os.path.isfile(os.path.join(folder, ".notask")))
            self.assertNotIn(folder, made, by)
            made.append(folder)

        for _ in range(2):
            answer = call(self.port, "GetSubmitJobPlaceHolder", ClientID=client,
                          QueueID="/DigitalPrint/Short Run").answer
            check(answer["SubmitJobPlaceHolder"]["SpoolFolderFileURLs"], "python")
        check(self.place_holder_by_curl(), "curl")
        check(self.place_holder_by_soap_lite(), "SOAP::Lite")

        self.assertEqual(self.wfsim.nqcmd("DovelServer", "Stop")["answer"], 1)
        self.assertEqual(server.wait(), 0)

    def place_holder_by_curl(self):
        """Login and place holder with curl; answers the place holder's URLs."""
        def post(operation, members, user=None):
            command = ["curl", "-sS", "--max-time", "20", "-H",
                       "Content-Type: text/xml; charset=utf-8", "-H",
                       'SOAPAction: "%s#%s"' % (NAMESPACE, operation),
                       "--data-binary", "@-", "http://127.0.0.1:%d/" % self.port]
            if user:
                command[1:1] = ["-u", user]
            done = subprocess.run(command, input=envelope(operation, members, TEXT_BOOLEANS),
                                  capture_output=True, text=True, timeout=60, check=True)
            return Response(200, done.stdout).answer

        client = post("CreateClientContext", {"Application": "curl-e2e"},
                      "anna:anna-demo")["ClientContext"]["ClientID"]
        answer = post("GetSubmitJobPlaceHolder",
                      {"ClientID": client, "QueueID": "/DigitalPrint/Short Run"})
        return answer["SubmitJobPlaceHolder"]["SpoolFolderFileURLs"]

    def place_holder_by_soap_lite(self):
        """Login and place holder with Perl SOAP::Lite; answers the place holder's URLs."""
        script = r"""
use strict; use warnings;
use lib $ARGV[1];
use SoapTestClient qw(client str answer list);
my $port = $ARGV[0];
my $login = answer(client($port, 'anna', 'anna-demo'), 'CreateClientContext',
                   str(Application => 'perl-e2e'));
my $answer = answer(client($port), 'GetSubmitJobPlaceHolder',
                    str(ClientID => $login->{ClientContext}{ClientID}),
                    str(QueueID => '/DigitalPrint/Short Run'));
print "$_\n" for @{list($answer->{SubmitJobPlaceHolder}{SpoolFolderFileURLs})};
"""
        done = subprocess.run(["perl", "-e", script, str(self.port),
                               os.path.join(HERE, "..", "lib")],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.split()

    def test_an_added_container_shows_in_the_data_folders(self):
        server = self.start()
        folders = self.wfsim.nqcmd("DovelServer", "GetDataFolderURLs")["answer"]
        self.assertIn("answer", self.wfsim.nqcmd("SimControl", "AddContainer", "Archive",
                                                 "containers/archive"))
        try:
            def listed():
                now = self.wfsim.nqcmd("DovelServer", "GetDataFolderURLs").get("answer", [])
                return len(now) == len(folders) + 1 and any(
                    folder.rstrip("/").endswith("containers/archive") for folder in now)

            self.assertTrue(eventually(listed), folders)
        finally:
            self.wfsim.nqcmd("SimControl", "RemoveContainer", "Archive")
        self.assertEqual(self.wfsim.nqcmd("DovelServer", "Stop")["answer"], 1)
        self.assertEqual(server.wait(), 0)

    def test_sigterm_stops_in_order_and_the_next_start_sweeps_orphans(self):
        if self.spool is None:
            self.skipTest("the demo site has no local spool folder")
        orphan = os.path.join(self.spool, "orphan")
        os.makedirs(orphan, exist_ok=True)
        open(os.path.join(orphan, ".notask"), "w").close()
        untagged = os.path.join(self.spool, "untagged")
        os.makedirs(untagged, exist_ok=True)
        outside = tempfile.mkdtemp(prefix="dovelsrv-outside")
        self.addCleanup(shutil.rmtree, outside, True)
        open(os.path.join(outside, ".notask"), "w").close()
        link = os.path.join(self.spool, "linked")
        if not os.path.islink(link):
            os.symlink(outside, link)

        ignored_before = self.wfsim.calls("ServerLauncher", "IgnoreServer")
        server = self.start()
        self.assertFalse(os.path.exists(orphan))
        self.assertTrue(os.path.isdir(untagged))
        self.assertTrue(os.path.exists(os.path.join(outside, ".notask")))
        self.assertEqual(os.stat(self.spool).st_mode & 0o7777, 0o2770)

        server.process.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait(), 0)
        self.assertIn("Stopped", server.stderr())
        # A signal stops without telling the ServerLauncher to leave the server down.
        self.assertEqual(self.wfsim.calls("ServerLauncher", "IgnoreServer"), ignored_before)

    def test_without_taskmanager_it_quits_with_exit_code_one(self):
        self.wfsim.stop_service("TaskManager")
        try:
            server = Dovelsrv(server_env(self.wfsim))
            self.addCleanup(server.kill)
            self.assertEqual(server.wait(), 1)
        finally:
            self.wfsim.start_service("TaskManager")
        text = server.stderr()
        self.assertIn("DovelServer - Quitting: ", text)
        self.assertIn("TaskManager is not running", text)

    def test_debug_level_four_shows_the_sweep_line_and_three_does_not(self):
        shown = {}
        try:
            for level in (4, 3):
                self.assertIn("answer", self.wfsim.nqcmd(
                    "CFS", "SetAt", "Resources/Dovel/Server/DebugLevel", "i32:%d" % level))
                server = self.start()
                self.assertEqual(self.wfsim.nqcmd("DovelServer", "Stop")["answer"], 1)
                self.assertEqual(server.wait(), 0)
                shown[level] = "Removing orphans from upload folder..." in server.stderr()
        finally:
            self.wfsim.nqcmd("CFS", "SetAt", "Resources/Dovel/Server/DebugLevel", "i32:0")
        self.assertEqual(shown, {4: True, 3: False})

    def test_a_port_taken_after_its_pick_is_left_for_a_new_one(self):
        # Another process takes the first port the harness picks, before wfsim or dovelsrv
        # binds it: each start is made again on a new port.
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            held = taken.getsockname()[1]
            real = wfsimtest.free_port
            picks = []

            def pick():
                picks.append(real() if picks else held)
                return picks[-1]

            with mock.patch.object(wfsimtest, "free_port", pick):
                other = Wfsim()
            self.addCleanup(other.stop)
            self.assertEqual(picks[0], held)
            self.assertNotEqual(other.port, held)
            self.assertIn(wfsimtest.PORT_TAKEN, other.log())
            self.assertEqual(other.nqcmd("SimControl", "Dump").get("exception"), None)

            picks.clear()
            logs = []

            def settle(server):
                eventually(lambda: server.running() or server.process.poll() is not None)
                logs.append(server.stderr())

            with mock.patch.object(installation, "free_port", pick):
                server = launch_dovelsrv(self.wfsim, settle)
            self.addCleanup(server.kill)
            type(self).port = server.port
            self.assertEqual(picks[0], held)
            self.assertNotEqual(server.port, held)
            self.assertIn(installation.PORT_TAKEN % held, logs[0])
            self.assertTrue(server.running(), server.stderr())
            answer = call(server.port, "CreateClientContext", "anna", "anna-demo",
                          Application="e2e").answer
            self.assertIn("ClientContext", answer)
        self.assertEqual(server.stop(), 0)

    def test_a_taken_soap_port_quits_with_exit_code_one(self):
        with socket.socket() as taken:
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("0.0.0.0", self.port))
            taken.listen(1)
            server = Dovelsrv(server_env(self.wfsim))
            self.addCleanup(server.kill)
            self.assertEqual(server.wait(), 1, server.stderr())
        self.assertIn("DovelServer - Quitting: ", server.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
