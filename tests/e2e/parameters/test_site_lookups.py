"""End-to-end with Python's standard library: the demo site's lookup parameters through
dovel-testhost --site (or dovelsrv) beside wfsim: folder lists of colour profiles, preset files of the
imposition templates, and the platesetters that WFMgr names (only the None text while WFMgr is
stopped)."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from sitehost import SiteHost  # noqa: E402
from soapclient import call  # noqa: E402
from test_site_python import login, parameters  # noqa: E402


def by_id(port, client, queue):
    return {p["ParameterID"]: p for p in parameters(port, client, queue)}


class DemoLookups(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The lookup's failure line is of level 1, which dovelsrv writes from "DebugLevel" 2 on.
        cls.site = SiteHost(debug_level=2)
        # Class cleanups run after tearDownClass, and also when setUpClass fails.
        cls.addClassCleanup(cls.site.stop)
        cls.port = cls.site.port
        cls.client = login(cls.port)

    @classmethod
    def tearDownClass(cls):
        code = cls.site.stop()
        if code != 0:
            raise AssertionError("the server ended with %d" % code)

    def test_colour_profiles_list_the_sites_icc_files(self):
        for queue, pid, shown in (("/DigitalPrint/Short Run", "ColorProfile", "uncoated-pc5.icc"),
                                  ("/PlateOutput/CTP Plates", "Calibration", "coated-pc1.icc")):
            with self.subTest(queue=queue):
                p = by_id(self.port, self.client, queue)[pid]
                self.assertEqual(p["ParameterType"], "PickList")
                self.assertEqual(p["ParameterValue"], shown)
                self.assertEqual(p["ParameterPossibleValues"],
                                 ["coated-pc1.icc", "uncoated-pc5.icc"])

    def test_imposition_template_lists_its_presets(self):
        p = by_id(self.port, self.client, "/Imposition/4-up Sheetwise")["Template"]
        self.assertEqual(p["ParameterType"], "PickList")
        self.assertEqual(p["ParameterValue"], "4up-sheetwise")
        self.assertEqual(p["ParameterPossibleValues"], ["4up-sheetwise", "8up-work-and-turn"])
        proof = by_id(self.port, self.client, "/Proofing/Contract Proof")["Profile"]
        self.assertEqual(proof["ParameterPossibleValues"],
                         ["Device default", "", "coated-pc1", "uncoated-pc5"])

    def test_finishing_rows(self):
        p = by_id(self.port, self.client, "/DigitalPrint/Short Run")["Finishing"]
        self.assertEqual(p["ParameterType"], "MultipleItems")
        rows = p["ParameterArray"]["ArrayParameters"]
        self.assertEqual([[c["ParameterValue"] for c in row] for row in rows],
                         [["Trim"], ["Fold"]])

    def test_device_lists_the_platesetters_then_none_while_wfmgr_is_stopped(self):
        p = by_id(self.port, self.client, "/PlateOutput/CTP Plates")["Device"]
        self.assertEqual(p["ParameterType"], "PickList")
        self.assertEqual(p["ParameterValue"], "Platesetter 1 (thermal)")
        self.assertEqual(p["ParameterPossibleValues"],
                         ["None", "Platesetter 1 (thermal)", "Platesetter 2 (violet)"])
        before = self.site.host.log_text().count("RPC failure")
        self.site.wfsim.stop_service("WFMgr")
        try:
            p = by_id(self.port, self.client, "/PlateOutput/CTP Plates")["Device"]
        finally:
            self.site.wfsim.start_service("WFMgr")
        self.assertEqual(p["ParameterPossibleValues"], ["None"])
        self.assertEqual(self.site.host.log_text().count("RPC failure") - before, 1)


if __name__ == "__main__":
    unittest.main()
