#!/usr/bin/env python3
"""GetJobList while clients submit: the latency a client listing its jobs sees while 20
submissions a second go through the same server (each takes the access mutex from its launch
until the job is recorded).

wfsim serves the demo site; the server is dovelsrv (dovel-testhost --database where dovelsrv is
not built). One client submits menu-card.pdf to "Preflight/Standard PDF" through place holders
at a fixed rate from a few threads; another asks GetJobList one call after the other. First the
listing alone (the baseline of the same run), then with the submissions. Called like a Google
Benchmark program (--benchmark_out=FILE), so `make bench` writes build/bench/database-submit.json.
Everything runs on 127.0.0.1; nothing is left running.

SUBMIT_BENCH_SECONDS sets the length of each phase (default 10), SUBMIT_BENCH_RATE the
submissions per second (default 20); SUBMIT_BENCH_BIN names the folder of the programs (default:
../bin beside this script).
"""

import concurrent.futures
import json
import os
import shutil
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("SUBMIT_BENCH_BIN", os.path.join(HERE, "..", "bin"))
SOURCE = os.path.join(HERE, "..", "..")
os.environ["DOVEL_BIN"] = BIN
os.environ.setdefault("DOVEL_SOURCE_DIR", SOURCE)
os.environ.setdefault("DOVEL_E2E_SERVER", "dovelsrv" if os.path.exists(
    os.path.join(BIN, "dovelsrv")) else "dovel-testhost")
# The end-to-end tests' harness: two folders up both from bench/database and build/bench-bin.
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "lib"))
from installation import (DEMO_SITE, SERVER, Installation,  # noqa: E402
                          benchmark_out, programs_missing)
from soapclient import call, login  # noqa: E402
from wfsimtest import eventually  # noqa: E402

DURATION_S = float(os.environ.get("SUBMIT_BENCH_SECONDS", "10"))
RATE = float(os.environ.get("SUBMIT_BENCH_RATE", "20"))
SUBMITTERS = 4
QUEUE = "/Preflight/Standard PDF"
SAMPLE = os.path.join(DEMO_SITE, "samples", "menu-card.pdf")


def percentile(values, q):
    if not values:
        return 0.0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * (len(ordered) - 1) + 0.5))]


def timed(port, operation, **members):
    start = time.monotonic()
    response = call(port, operation, **members)
    return (time.monotonic() - start) * 1000.0, response


def list_jobs(port, client, stop, latencies, failures):
    while not stop.is_set():
        ms, response = timed(port, "GetJobList", ClientID=client)
        if response.status != 200 or "Jobs" not in (response.answer or {}):
            failures.append(response.status)
        latencies.append(ms)


def submit_one(port, client):
    """Place holder, the sample copied in, SubmitJob; answers (ms, new job ID or None)."""
    start = time.monotonic()
    holder = call(port, "GetSubmitJobPlaceHolder", ClientID=client, QueueID=QUEUE).answer or {}
    urls = holder.get("SubmitJobPlaceHolder", {}).get("SpoolFolderFileURLs", [])
    if len(urls) != 1:
        return (time.monotonic() - start) * 1000.0, None
    path = urllib.parse.unquote(urllib.parse.urlparse(urls[0]).path)
    shutil.copy(SAMPLE, path)
    answer = call(port, "SubmitJob", ClientID=client, QueueID=QUEUE, BaseFolderURL=urls[0],
                  TemporaryBaseFolder=True, FileImportMode="kFileImportDefault",
                  JobOwner="anna", MainJobFileURL="menu-card.pdf",
                  MainJobName="bench").answer or {}
    return (time.monotonic() - start) * 1000.0, answer.get("NewJobID")


def phase(port, lister, submitter):
    """One phase of DURATION_S: the listing client throughout and, with a submitter, RATE
    submissions a second started on schedule."""
    stop = threading.Event()
    latencies, failures = [], []
    reader = threading.Thread(target=list_jobs, args=(port, lister, stop, latencies, failures))
    reader.start()
    submissions = []
    began = time.monotonic()
    try:
        if submitter is None:
            time.sleep(DURATION_S)
        else:
            with concurrent.futures.ThreadPoolExecutor(SUBMITTERS) as pool:
                count = int(DURATION_S * RATE)
                for i in range(count):
                    delay = began + i / RATE - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                    submissions.append(pool.submit(submit_one, port, submitter))
                done = [f.result() for f in submissions]
            submissions = done
    finally:
        stop.set()
        reader.join()
    elapsed = time.monotonic() - began
    figures = {
        "calls": len(latencies),
        "failed_calls": len(failures),
        "getjoblist_p50_ms": round(percentile(latencies, 0.5), 3),
        "getjoblist_p99_ms": round(percentile(latencies, 0.99), 3),
        "getjoblist_max_ms": round(max(latencies, default=0.0), 3),
    }
    if submitter is not None:
        accepted = [ms for ms, job in submissions if job]
        figures.update({
            "submissions": len(submissions),
            "submissions_accepted": len(accepted),
            "submissions_per_s": round(len(accepted) / elapsed, 2),
            "submit_p50_ms": round(percentile(accepted, 0.5), 3),
            "submit_p99_ms": round(percentile(accepted, 0.99), 3),
        })
    return figures


def main():
    out_path = benchmark_out(sys.argv)
    if programs_missing("bench_database-submit", BIN):
        return 0
    load_before = os.getloadavg()
    site = Installation(args=("--database",))
    try:
        port = site.port
        lister = login(port, "anna", "anna-demo")
        submitter = login(port, "anna", "anna-demo")
        queues = lambda: [q["QueueID"] for q in  # noqa: E731
                          (call(port, "GetQueueList", ClientID=lister).answer or {}).get(
                              "Queues", [])]
        if not eventually(lambda: QUEUE in queues(), 60):
            raise RuntimeError("queue %s not listed:\n%s" % (QUEUE, site.log()[-3000:]))
        # A few jobs first, so the listing has something to list.
        for _ in range(5):
            if submit_one(port, submitter)[1] is None:
                raise RuntimeError("submission failed:\n" + site.log()[-3000:])
        alone = phase(port, lister, None)
        loaded = phase(port, lister, submitter)
    finally:
        code = site.stop()
    benchmarks = [dict(name="GetJobList/alone", **alone),
                  dict(name="GetJobList/during_%g_submissions_per_s" % RATE, **loaded)]
    for b in benchmarks:
        print("%-45s %s" % (b["name"], {k: v for k, v in b.items() if k != "name"}))
    ratio = (loaded["getjoblist_p99_ms"] / alone["getjoblist_p99_ms"]
             if alone["getjoblist_p99_ms"] else None)
    print("p99 during submissions / alone: %s; server %s exit code %d; load average %s -> %s"
          % (None if ratio is None else round(ratio, 2), SERVER, code, load_before,
             os.getloadavg()))
    report = {
        "context": {"date": time.strftime("%Y-%m-%dT%H:%M:%S"), "server": SERVER,
                    "duration_s": DURATION_S, "rate_per_s": RATE, "submitters": SUBMITTERS,
                    "load_average_before": load_before, "load_average_after": os.getloadavg(),
                    "cpus": os.cpu_count(), "server_exit_code": code},
        "p99_ratio_to_alone": ratio,
        "benchmarks": benchmarks,
    }
    if out_path:
        with open(out_path, "w") as f:
            json.dump(report, f, indent=2)
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
