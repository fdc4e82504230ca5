#!/usr/bin/env python3
"""The SOAP front under load, beside nginx serving a static answer of the same size.

soap-testserver answers CheckClientContext for a logged-in client; nginx (2 worker processes,
keep-alive off, its own configuration and prefix in a temporary folder) answers every request
with the same number of bytes. wrk drives both in one run: answers per second and latency
percentiles at 50 and 500 connections, then the healthy latency while 1,000 slow peers (one
header byte per second each) stay open. Called like a Google Benchmark program
(--benchmark_out=FILE), so that `make bench` writes build/bench/soapserver-front.json.
Everything runs on 127.0.0.1; nothing is left running.

FRONT_BENCH_SECONDS sets the length of each wrk run (default 10); FRONT_BENCH_BIN names the
folder of soap-testserver (default: ../bin beside this script).
"""

import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The end-to-end tests' SOAP requests and port pick: two folders up both from bench/soapserver
# and from build/bench-bin.
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "lib"))
import soaptest  # noqa: E402
from ports import free_port  # noqa: E402
BIN = os.environ.get("FRONT_BENCH_BIN", os.path.join(HERE, "..", "bin"))
SERVER = os.path.join(BIN, "soap-testserver")
DURATION_S = int(os.environ.get("FRONT_BENCH_SECONDS", "10"))
CONNECTIONS = (50, 500)
HEALTHY_CONNECTIONS = 50
SLOW_PEERS = 1000
NGINX_WORKERS = 2
WRK_THREADS = 2
START_LIMIT_S = 20

SEED = {"users": [{"name": "bench", "password": "bench-secret"}], "queues": [], "jobs": []}

UNITS = {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}


def envelope(operation, members):
    return soaptest.envelope(operation, members, ("false", "true"))


def post(port, body, action, user=None, password=None):
    status, _, _, text = soaptest.post(port, body, action, user, password)
    return status, text.encode()


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s|m)$", text)
    return float(m.group(1)) * UNITS[m.group(2)] if m else None


def parse_wrk(output):
    result = {}
    m = re.search(r"Requests/sec:\s+([\d.]+)", output)
    if m:
        result["answers_per_second"] = float(m.group(1))
    for pct in ("50", "90", "99"):
        m = re.search(r"^\s+%s(?:\.000)?%%\s+(\S+)" % pct, output, re.M)
        if m:
            result["latency_p%s_ms" % pct] = to_ms(m.group(1))
    m = re.search(r"(\d+) requests in", output)
    result["answers"] = int(m.group(1)) if m else 0
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    result["non_2xx"] = int(m.group(1)) if m else 0
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", output)
    if m:
        result["socket_errors"] = {k: int(v) for k, v in zip(
            ("connect", "read", "write", "timeout"), m.groups())}
    return result


def run_wrk(port, lua, connections):
    threads = min(WRK_THREADS, connections)
    run = subprocess.run(
        ["wrk", "-t", str(threads), "-c", str(connections), "-d", "%ds" % DURATION_S,
         "--latency", "--timeout", "10s", "-s", lua, "http://127.0.0.1:%d/" % port],
        capture_output=True, text=True, timeout=DURATION_S + 120)
    return parse_wrk(run.stdout)


class Nginx:
    """nginx on its own prefix and configuration; the answer text is returned as it is."""

    def __init__(self, folder, answer):
        if "'" in answer or "$" in answer or "\\" in answer:
            raise RuntimeError("the answer cannot be written into the nginx configuration")
        self.prefix = os.path.join(folder, "nginx")
        for sub in ("logs", "tmp"):
            os.makedirs(os.path.join(self.prefix, sub), exist_ok=True)
        self.port = free_port()
        config = os.path.join(self.prefix, "nginx.conf")
        tmp = os.path.join(self.prefix, "tmp")
        with open(config, "w") as f:
            f.write("""daemon off;
master_process on;
worker_processes %d;
pid %s/nginx.pid;
error_log %s/logs/error.log warn;
events { worker_connections 8192; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path %s/body;
    server {
        listen 127.0.0.1:%d backlog=1024;
        location / {
            default_type text/xml;
            return 200 '%s';
        }
    }
}
""" % (NGINX_WORKERS, self.prefix, self.prefix, tmp, self.port, answer))
        self.process = subprocess.Popen(
            [shutil.which("nginx") or "/usr/sbin/nginx", "-p", self.prefix, "-c", config,
             "-e", os.path.join(self.prefix, "logs", "error.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + START_LIMIT_S
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("nginx did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class SlowPeers:
    """Peers that each send one byte of a request head per second; a peer the server closes
    is replaced, so that the number stays the same."""

    HEAD = b"POST / HTTP/1.0\r\nContent-Type: text/xml\r\nX-Slow: " + b"x" * 4096

    def __init__(self, port, count):
        self.port = port
        self.count = count
        self.peers = []
        self.stopping = threading.Event()
        for _ in range(count):
            self.peers.append(self.open())
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open(self):
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
            s.setblocking(False)
            return [s, 0]
        except OSError:
            return [None, 0]

    def run(self):
        while not self.stopping.wait(1.0):
            for peer in self.peers:
                if peer[0] is None:
                    peer[:] = self.open()
                    continue
                try:
                    peer[0].send(self.HEAD[peer[1] % len(self.HEAD):][:1])
                    peer[1] += 1
                except OSError:
                    peer[0].close()
                    peer[:] = self.open()

    def stop(self):
        self.stopping.set()
        self.thread.join(10)
        for peer in self.peers:
            if peer[0] is not None:
                peer[0].close()


def lua_for(body, action):
    return ('wrk.method = "POST"\n'
            'wrk.body = [==[%s]==]\n'
            'wrk.headers["Content-Type"] = "text/xml; charset=utf-8"\n'
            'wrk.headers["SOAPAction"] = "%s"\n' % (body, action))


def front_counters(server):
    return server.control(cmd="stats").get("front") if server is not None else None


def measure(name, port, lua, figures, server=None):
    for connections in CONNECTIONS:
        result = run_wrk(port, lua, connections)
        if server is not None:
            result["front"] = front_counters(server)
        result["name"] = "%s/connections:%d" % (name, connections)
        result["connections"] = connections
        figures.append(result)
        print("%-34s %10.1f answers/s  p50 %8.3f ms  p99 %8.3f ms  non-2xx %d" % (
            result["name"], result.get("answers_per_second", 0.0),
            result.get("latency_p50_ms") or 0.0, result.get("latency_p99_ms") or 0.0,
            result["non_2xx"]), flush=True)


def measure_with_slow_peers(name, port, lua, figures, server=None):
    peers = SlowPeers(port, SLOW_PEERS)
    try:
        result = run_wrk(port, lua, HEALTHY_CONNECTIONS)
        if server is not None:
            result["front"] = front_counters(server)
    finally:
        open_peers = sum(1 for p in peers.peers if p[0] is not None)
        peers.stop()
    result["name"] = "%s/healthy_with_slow_peers:%d" % (name, SLOW_PEERS)
    result["connections"] = HEALTHY_CONNECTIONS
    result["slow_peers_open_at_end"] = open_peers
    figures.append(result)
    print("%-34s %10.1f answers/s  p50 %8.3f ms  p99 %8.3f ms  non-2xx %d" % (
        result["name"], result.get("answers_per_second", 0.0),
        result.get("latency_p50_ms") or 0.0, result.get("latency_p99_ms") or 0.0,
        result["non_2xx"]), flush=True)


def by_name(figures, name):
    return next((f for f in figures if f["name"] == name), {})


def main():
    out_path = None
    for arg in sys.argv[1:]:
        if arg.startswith("--benchmark_out="):
            out_path = arg.split("=", 1)[1]
    missing = [tool for tool in ("wrk", "nginx") if shutil.which(tool) is None
               and not (tool == "nginx" and os.path.exists("/usr/sbin/nginx"))]
    if missing or not os.path.exists(SERVER):
        print("bench_soapserver-front: %s missing; skipped" % ", ".join(missing or [SERVER]))
        return 0
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    folder = tempfile.mkdtemp(prefix="front-bench-")
    load_before = os.getloadavg()
    figures = []
    seed = os.path.join(folder, "seed.json")
    with open(seed, "w") as f:
        json.dump(SEED, f)
    os.environ["DOVEL_BIN"] = BIN
    server = soaptest.ServerProcess(seed, prefix="front-bench-",
                                    log_path=os.path.join(folder, "server.log"))
    nginx = None
    try:
        status, answer = post(server.port, envelope("CreateClientContext", {"Application": "bench"}),
                              "CreateClientContext", "bench", "bench-secret")
        m = re.search(rb"<ClientID[^>]*>([^<]+)</ClientID>", answer)
        if status != 200 or not m:
            raise RuntimeError("login failed: %d %r" % (status, answer[:200]))
        client_id = m.group(1).decode()
        check = envelope("CheckClientContext", {"ClientID": client_id})
        status, answer = post(server.port, check, "CheckClientContext")
        if status != 200 or b"Error" in answer:
            raise RuntimeError("CheckClientContext failed: %d %r" % (status, answer[:200]))
        nginx = Nginx(folder, answer.decode())
        lua = os.path.join(folder, "check.lua")
        with open(lua, "w") as f:
            f.write(lua_for(check, "CheckClientContext"))

        measure("soap-testserver", server.port, lua, figures, server)
        measure("nginx", nginx.port, lua, figures)
        measure_with_slow_peers("soap-testserver", server.port, lua, figures, server)
        measure_with_slow_peers("nginx", nginx.port, lua, figures)
    finally:
        if nginx is not None:
            nginx.stop()
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)

    ratios = {}
    for connections in CONNECTIONS:
        ours = by_name(figures, "soap-testserver/connections:%d" % connections)
        theirs = by_name(figures, "nginx/connections:%d" % connections)
        if ours.get("answers_per_second") and theirs.get("answers_per_second"):
            ratios["connections:%d" % connections] = round(
                ours["answers_per_second"] / theirs["answers_per_second"], 3)
    report = {
        "context": {"date": time.strftime("%Y-%m-%dT%H:%M:%S"), "tool": "wrk",
                    "duration_s": DURATION_S, "wrk_threads": WRK_THREADS,
                    "nginx_workers": NGINX_WORKERS, "answer_bytes": len(answer),
                    "load_average_before": load_before,
                    "load_average_after": os.getloadavg(), "cpus": os.cpu_count()},
        "ratio_to_nginx": ratios,
        "benchmarks": figures,
    }
    print("ratio to nginx: %s; load average %s -> %s" % (
        ratios, report["context"]["load_average_before"], report["context"]["load_average_after"]))
    if out_path:
        with open(out_path, "w") as f:
            json.dump(report, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
