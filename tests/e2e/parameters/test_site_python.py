"""End-to-end with Python's standard library: dovel-testhost --site serves the demo site's
public tickets as queues; GetQueueParameters answers each parameter's type, value type, value
and possible values from the ticket, and changed values come back typed."""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import against_dovelsrv  # noqa: E402
from sitehost import SiteHost, expected  # noqa: E402
from soapclient import call  # noqa: E402

BROKEN_TICKET = """{
  "Public": true,
  "Ticket": {
    "Parameters": {"Good": 5},
    "PublicParameters": [
      {"Name": "G", "PublicParameters": [
        {"Name": "Broken", "Paths": ["Missing/Key"],
         "Types": [{"$class": "TK_TUnitType", "UnitKind": 0}]},
        {"Name": "Good", "Paths": ["Good"]}
      ]}
    ]
  }
}
"""


def login(port):
    answer = call(port, "CreateClientContext", "anna", "any", Application="python-e2e").answer
    return answer["ClientContext"]["ClientID"]


def parameters(port, client, queue):
    response = call(port, "GetQueueParameters", ClientID=client, QueueID=queue)
    assert response.status == 200, response.body
    assert "Error" not in response.answer, response.answer
    return [p for g in response.answer["QueueParameters"]["Groups"] for p in g["GroupParameters"]]


class DemoQueues(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = SiteHost()
        # Class cleanups run after tearDownClass, and also when setUpClass fails.
        cls.addClassCleanup(cls.site.stop)
        cls.port = cls.site.port
        cls.client = login(cls.port)

    @classmethod
    def tearDownClass(cls):
        code = cls.site.stop()
        if code != 0:
            raise AssertionError("dovel-testhost ended with %d" % code)

    def test_queue_list_names_every_public_ticket(self):
        answer = call(self.port, "GetQueueList", ClientID=self.client).answer
        ids = sorted(q["QueueID"] for q in answer["Queues"])
        self.assertEqual(ids, sorted(expected().keys()))
        names = {q["QueueID"]: (q["QueueName"], q["QueueType"]) for q in answer["Queues"]}
        # The test host names a queue after its file, the server after its task type.
        self.assertEqual(names["/DigitalPrint/Short Run"],
                         ("Digital print@Short Run", "*") if against_dovelsrv()
                         else ("Short Run", "DigitalPrint"))

    def test_parameters_match_the_table(self):
        for queue, table in expected().items():
            with self.subTest(queue=queue):
                got = parameters(self.port, self.client, queue)
                self.assertEqual([p["ParameterID"] for p in got], [e["id"] for e in table])
                for p, e in zip(got, table):
                    with self.subTest(parameter=e["id"]):
                        self.assertEqual(p["ParameterType"], e["type"])
                        self.assertEqual(p.get("ParameterValueType"), e["valueType"])
                        if e["value"] is not None:
                            self.assertEqual(p["ParameterValue"], e["value"])
                        self.assertEqual(p.get("ParameterPossibleValues"), e["possible"])

    def test_ink_selection_shows_one_row_per_ink(self):
        got = {p["ParameterID"]: p for p in parameters(self.port, self.client,
                                                       "/PlateOutput/CTP Plates")}
        rows = got["Inks"]["ParameterArray"]["ArrayParameters"]
        self.assertEqual([r[0]["ParameterValue"] for r in rows],
                         ["Cyan", "Magenta", "Yellow", "Black", "185 C (LH Solid Coated)"])
        first = {p["ParameterID"]: p for p in rows[0]}
        self.assertEqual(sorted(first), sorted([
            "InkName", "OverrideInkRuling", "InkRuling", "OverrideInkAngle", "InkAngle",
            "OverrideInkDotShape", "InkDotShape", "InkMerge"]))
        self.assertEqual(first["InkRuling"]["ParameterValue"], "5.90551")
        self.assertEqual(first["OverrideInkRuling"]["ParameterValue"], "False")
        self.assertEqual(rows[4][-1]["ParameterValue"], "185 C (LH Solid Coated)")

    def test_duplex_with_an_illegal_default_shows_nothing(self):
        got = {p["ParameterID"]: p for p in parameters(self.port, self.client,
                                                       "/DigitalPrint/Short Run")}
        self.assertEqual(got["Duplex/Mode"]["ParameterValue"], "")
        self.assertEqual(got["Duplex/Mode"]["ParameterType"], "PickList")

    def test_smart_names_show_in_display_form(self):
        got = {p["ParameterID"]: p for p in parameters(self.port, self.client,
                                                       "/DigitalPrint/Short Run")}
        remark = got["Remark"]["ParameterValue"]
        # Stored as "<ProofA3/>" and "<Brochure/>"; shown as bracketed display names.
        self.assertRegex(remark, r"^Match the \[[^\]<>]+\]; fold as in \[[^\]<>]+\]$")

    def test_each_request_starts_from_the_ticket(self):
        first = parameters(self.port, self.client, "/Preflight/Standard PDF")
        second = parameters(self.port, self.client, "/Preflight/Standard PDF")
        self.assertEqual(first, second)


class BrokenTicket(unittest.TestCase):
    def test_a_broken_path_leaves_the_rest_of_the_set(self):
        folder = tempfile.mkdtemp(prefix="brokensite")
        try:
            os.makedirs(os.path.join(folder, "tickets", "Broken"))
            with open(os.path.join(folder, "tickets", "Broken", "Bad.json"), "w") as f:
                f.write(BROKEN_TICKET)
            site = SiteHost(folder)
            try:
                client = login(site.port)
                got = parameters(site.port, client, "/Broken/Bad")
                self.assertEqual([(p["ParameterID"], p["ParameterValue"]) for p in got],
                                 [("Good", "5")])
                self.assertIn("Public parameter invalid - Broken: ", site.host.log_text())
            finally:
                self.assertEqual(site.stop(), 0)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
