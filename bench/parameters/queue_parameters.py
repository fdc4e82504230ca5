#!/usr/bin/env python3
"""GetQueueParameters of the DigitalPrint queue over loopback under load: wfsim with the demo
site, dovel-testhost --site on its SOAP front, wrk with 5 connections (the server's worker
count). CheckClientContext on the same host is measured in the same run as the reference (an
answer without a parameter set). Goal: at least 200 GetQueueParameters answers per second.
Called like a Google Benchmark program (--benchmark_out=FILE). Everything runs on 127.0.0.1;
nothing is left running. QUEUE_BENCH_SECONDS sets each run's length (default 10);
QUEUE_BENCH_BIN the folder of dovel-testhost, wfsim and nqcmd (default: ../bin beside this
script)."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("DOVEL_SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "lib"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "parameters"))
BIN = os.environ.get("QUEUE_BENCH_BIN", os.path.join(HERE, "..", "bin"))
DURATION_S = int(os.environ.get("QUEUE_BENCH_SECONDS", "10"))
CONNECTIONS = 5
QUEUE = "/DigitalPrint/Short Run"


def lua_for(body, action):
    return ('wrk.method = "POST"\n'
            'wrk.body = [==[%s]==]\n'
            'wrk.headers["Content-Type"] = "text/xml; charset=utf-8"\n'
            'wrk.headers["SOAPAction"] = "%s"\n' % (body, action))


def run_wrk(port, lua):
    run = subprocess.run(
        ["wrk", "-t", "2", "-c", str(CONNECTIONS), "-d", "%ds" % DURATION_S, "--latency",
         "--timeout", "10s", "-s", lua, "http://127.0.0.1:%d/" % port],
        capture_output=True, text=True, timeout=DURATION_S + 120)
    result = {}
    m = re.search(r"Requests/sec:\s+([\d.]+)", run.stdout)
    result["answers_per_second"] = float(m.group(1)) if m else 0.0
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", run.stdout)
    result["non_2xx"] = int(m.group(1)) if m else 0
    return result


def main():
    out_path = next((a.split("=", 1)[1] for a in sys.argv[1:]
                     if a.startswith("--benchmark_out=")), None)
    if shutil.which("wrk") is None or not os.path.exists(os.path.join(BIN, "dovel-testhost")):
        print("bench_parameters-queue: wrk or dovel-testhost missing; skipped")
        return 0
    os.environ["DOVEL_BIN"] = BIN
    os.environ["DOVEL_SOURCE_DIR"] = SOURCE
    import soaptest  # noqa: E402
    from sitehost import SiteHost  # noqa: E402
    folder = tempfile.mkdtemp(prefix="queue-bench-")
    figures = []
    site = SiteHost()
    try:
        def post(operation, members, user=None):
            body = soaptest.envelope(operation, members, ("false", "true"))
            status, _, _, text = soaptest.post(site.port, body, operation, user,
                                               "any" if user else None)
            return status, body, text
        status, _, text = post("CreateClientContext", {"Application": "bench"}, "bench")
        client = re.search(r"<ClientID[^>]*>([^<]+)</ClientID>", text).group(1)
        for name, operation, members in (
                ("GetQueueParameters", "GetQueueParameters", {"ClientID": client, "QueueID": QUEUE}),
                ("CheckClientContext", "CheckClientContext", {"ClientID": client})):
            status, body, text = post(operation, members)
            if status != 200 or "<Error" in text:
                raise RuntimeError("%s failed: %d %s" % (operation, status, text[:300]))
            lua = os.path.join(folder, operation + ".lua")
            with open(lua, "w") as f:
                f.write(lua_for(body, operation))
            result = run_wrk(site.port, lua)
            result["name"] = "%s/connections:%d" % (name, CONNECTIONS)
            result["answer_bytes"] = len(text)
            figures.append(result)
            print("%-34s %10.1f answers/s  non-2xx %d" % (
                result["name"], result["answers_per_second"], result["non_2xx"]), flush=True)
    finally:
        site.stop()
        shutil.rmtree(folder, ignore_errors=True)
    reference = figures[1]["answers_per_second"]
    ratio = round(figures[0]["answers_per_second"] / reference, 3) if reference else None
    report = {"context": {"date": time.strftime("%Y-%m-%dT%H:%M:%S"), "tool": "wrk",
                          "duration_s": DURATION_S, "cpus": os.cpu_count(),
                          "load_average": os.getloadavg()},
              "ratio_to_CheckClientContext": ratio, "benchmarks": figures}
    print("ratio to CheckClientContext: %s" % ratio)
    if out_path:
        with open(out_path, "w") as f:
            json.dump(report, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
