#!/usr/bin/env python3
"""SubmitJob and SetJobParameters carrying many rows of a multi-item parameter: the answer time
per row at 250, 1,000 and 10,000 rows, and how far it grows from the smallest to the largest
count (goal: at most 2 times).

wfsim serves the demo site; the server is dovelsrv (dovel-testhost --database where dovelsrv is
not built). Each request sends the queue "/Imposition/4-up Sheetwise" back with N rows for its
parameter "Signatures", each row two SimpleEdit sub-parameters "c0" and "c1" of value "r";
SubmitJob also names a place holder holding a PDF. Called like a Google Benchmark program
(--benchmark_out=FILE), so `make bench` writes build/bench/parameters-rows-soap.json. Everything
runs on 127.0.0.1; nothing is left running.

ROWS_BENCH_COUNTS sets the row counts (default "250,1000,10000"), ROWS_BENCH_REPEATS the
calls per count and operation (default 3; the median is taken); ROWS_BENCH_BIN names the
folder of the programs (default: ../bin beside this script).
"""

import json
import os
import shutil
import statistics
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("ROWS_BENCH_BIN", os.path.join(HERE, "..", "bin"))
SOURCE = os.path.join(HERE, "..", "..")
os.environ["DOVEL_BIN"] = BIN
os.environ.setdefault("DOVEL_SOURCE_DIR", SOURCE)
os.environ.setdefault("DOVEL_E2E_SERVER", "dovelsrv" if os.path.exists(
    os.path.join(BIN, "dovelsrv")) else "dovel-testhost")
# The end-to-end tests' harness: two folders up both from bench/parameters and build/bench-bin.
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "lib"))
import soaptest  # noqa: E402
from installation import (DEMO_SITE, SERVER, Installation,  # noqa: E402
                          benchmark_out, programs_missing)
from parameterrows import foreign_row, groups_with_rows  # noqa: E402
from soapclient import call, login  # noqa: E402
from wfsimtest import eventually  # noqa: E402

COUNTS = [int(n) for n in os.environ.get("ROWS_BENCH_COUNTS", "250,1000,10000").split(",")]
REPEATS = int(os.environ.get("ROWS_BENCH_REPEATS", "3"))
QUEUE = "/Imposition/4-up Sheetwise"
SAMPLE = os.path.join(DEMO_SITE, "samples", "menu-card.pdf")
GOAL_RATIO = 2.0
# A call may take long where the rows cost more than linear time.
soaptest.CALL_LIMIT_S = 600


def timed(port, operation, **members):
    start = time.monotonic()
    response = call(port, operation, **members)
    elapsed = time.monotonic() - start
    if response.status != 200 or response.answer is None:
        raise RuntimeError("%s answered HTTP %d" % (operation, response.status))
    return elapsed, response.answer


def submit(port, client, groups):
    holder = call(port, "GetSubmitJobPlaceHolder", ClientID=client, QueueID=QUEUE).answer
    url = holder["SubmitJobPlaceHolder"]["SpoolFolderFileURLs"][0]
    shutil.copy(SAMPLE, urllib.parse.unquote(urllib.parse.urlparse(url).path))
    elapsed, answer = timed(port, "SubmitJob", ClientID=client, QueueID=QUEUE, BaseFolderURL=url,
                            TemporaryBaseFolder=True, FileImportMode="kFileImportDefault",
                            JobOwner="anna", MainJobFileURL="menu-card.pdf",
                            QueueParameters=groups)
    if "NewJobID" not in answer:
        raise RuntimeError("SubmitJob answered %s" % answer)
    return elapsed, answer["NewJobID"]


def main():
    out_path = benchmark_out(sys.argv)
    if programs_missing("bench_parameters-rows-soap", BIN):
        return 0
    site = Installation(args=("--database",))
    benchmarks = []
    try:
        port = site.port
        client = login(port, "anna", "anna-demo")
        queues = lambda: [q["QueueID"] for q in  # noqa: E731
                          (call(port, "GetQueueList", ClientID=client).answer or {}).get(
                              "Queues", [])]
        if not eventually(lambda: QUEUE in queues(), 60):
            raise RuntimeError("queue %s not listed:\n%s" % (QUEUE, site.log()[-3000:]))
        groups = call(port, "GetQueueParameters", ClientID=client,
                      QueueID=QUEUE).answer["QueueParameters"]["Groups"]
        for count in COUNTS:
            sent = groups_with_rows(groups, [foreign_row()] * count)
            submits, sets = [], []
            for _ in range(REPEATS):
                elapsed, job_id = submit(port, client, sent)
                submits.append(elapsed)
                sets.append(timed(port, "SetJobParameters", ClientID=client, JobID=job_id,
                                  JobParameters=sent)[0])
            for operation, times in (("SubmitJob", submits), ("SetJobParameters", sets)):
                median = statistics.median(times)
                benchmarks.append({"name": "%s/rows:%d" % (operation, count), "rows": count,
                                   "run_type": "iteration", "iterations": len(times),
                                   "real_time": median * 1000.0, "time_unit": "ms",
                                   "us_per_row": median * 1e6 / count})
    finally:
        code = site.stop()
    ratios = {}
    for operation in ("SubmitJob", "SetJobParameters"):
        mine = [b for b in benchmarks if b["name"].startswith(operation + "/")]
        ratios[operation] = mine[-1]["us_per_row"] / mine[0]["us_per_row"]
    for b in benchmarks:
        print("%-28s %10.1f ms %8.2f us/row" % (b["name"], b["real_time"], b["us_per_row"]))
    for operation, ratio in ratios.items():
        print("%s: time per row at %d rows / at %d rows = %.2f (goal <= %g)"
              % (operation, COUNTS[-1], COUNTS[0], ratio, GOAL_RATIO))
    report = {
        "context": {"date": time.strftime("%Y-%m-%dT%H:%M:%S"), "server": SERVER,
                    "repeats": REPEATS, "cpus": os.cpu_count(),
                    "load_average": os.getloadavg(), "server_exit_code": code},
        "per_row_ratio_largest_to_smallest": ratios,
        "goal_ratio": GOAL_RATIO,
        "benchmarks": benchmarks,
    }
    if out_path:
        with open(out_path, "w") as f:
            json.dump(report, f, indent=2)
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
