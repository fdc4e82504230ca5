"""The parameter tests' expected table, and the server under test serving the demo site's
public tickets as queues (dovel-testhost --site with open logins, or dovelsrv)."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from installation import DEMO_SITE, Installation  # noqa: E402,F401

SEED = os.path.join(HERE, "site-seed.json")
EXPECTED = os.path.join(HERE, "expected.json")


def expected():
    """Queue ID -> the expected parameters in order (value None: not compared)."""
    with open(EXPECTED, encoding="utf-8") as f:
        return json.load(f)


def SiteHost(site=DEMO_SITE, debug_level=None):
    return Installation(args=("--logon-open", "--site", site), seed=SEED, prefix="sitehost",
                        debug_level=debug_level)
