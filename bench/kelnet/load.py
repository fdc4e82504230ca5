#!/usr/bin/env python3
"""Load on kelnet-echo-server with wrk: requests per second and latency percentiles.

Called like a Google Benchmark program (--benchmark_out=FILE --benchmark_out_format=json), so
that `make bench` writes build/bench/kelnet-load.json. Everything runs on 127.0.0.1.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "bin", "kelnet-echo-server")
DURATION_S = int(os.environ.get("KELNET_LOAD_SECONDS", "5"))
CONCURRENCY = (1, 5, 20)
WORKERS = 5

LUA = r"""
wrk.method = "POST"
wrk.body = '<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><m:GetQueues xmlns:m="urn:x"><clientID>0123456789abcdef</clientID></m:GetQueues></SOAP-ENV:Body></SOAP-ENV:Envelope>'
wrk.headers["Content-Type"] = "text/xml"
"""

UNITS = {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s|m)$", text)
    return float(m.group(1)) * UNITS[m.group(2)] if m else None


def parse(output):
    result = {}
    m = re.search(r"Requests/sec:\s+([\d.]+)", output)
    if m:
        result["requests_per_second"] = float(m.group(1))
    for pct in ("50", "75", "90", "99"):
        m = re.search(r"^\s+%s%%\s+(\S+)" % pct, output, re.M)
        if m:
            result["latency_p%s_ms" % pct] = to_ms(m.group(1))
    m = re.search(r"(\d+) requests in", output)
    if m:
        result["requests"] = int(m.group(1))
    m = re.search(r"Socket errors: (.*)", output)
    result["socket_errors"] = m.group(1).strip() if m else "none"
    return result


def main():
    out_path = None
    for arg in sys.argv[1:]:
        if arg.startswith("--benchmark_out="):
            out_path = arg.split("=", 1)[1]
    if shutil.which("wrk") is None:
        print("bench_kelnet-load: wrk is not installed; skipped")
        return 0
    server = subprocess.Popen([SERVER, "--port", "0", "--workers", str(WORKERS)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline()
        m = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not m:
            print("bench_kelnet-load: server did not start")
            return 1
        url = "http://127.0.0.1:%s/echo" % m.group(1)
        with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as lua:
            lua.write(LUA)
        benchmarks = []
        for connections in CONCURRENCY:
            run = subprocess.run(
                ["wrk", "-t", str(min(connections, 4)), "-c", str(connections),
                 "-d", "%ds" % DURATION_S, "--latency", "-s", lua.name, url],
                capture_output=True, text=True, timeout=DURATION_S + 60)
            figures = parse(run.stdout)
            figures["name"] = "echo_post_soap_size/connections:%d" % connections
            figures["connections"] = connections
            figures["workers"] = WORKERS
            benchmarks.append(figures)
            print("%-40s %10.1f req/s  p50 %8.3f ms  p99 %8.3f ms" % (
                figures["name"], figures.get("requests_per_second", 0.0),
                figures.get("latency_p50_ms") or 0.0, figures.get("latency_p99_ms") or 0.0))
        os.unlink(lua.name)
        report = {
            "context": {"date": time.strftime("%Y-%m-%dT%H:%M:%S"), "tool": "wrk",
                        "duration_s": DURATION_S,
                        "note": "backlog = workers, so more connections than workers may "
                                "show SYN-retry latency spikes"},
            "benchmarks": benchmarks,
        }
        if out_path:
            with open(out_path, "w") as f:
                json.dump(report, f, indent=2)
        return 0
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(20)
        except subprocess.TimeoutExpired:
            server.kill()


if __name__ == "__main__":
    sys.exit(main())
