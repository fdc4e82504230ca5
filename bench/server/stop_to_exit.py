#!/usr/bin/env python3
"""Stop-to-exit time of dovelsrv: wfsim with the demo site, dovelsrv on a free SOAP port, then
"nqcmd DovelServer Stop" while 20 clients poll GetJobList and GetQueueList, beside the same stop
with no client in the same run (the reference); and the stop 0.5 s after the start of a
dovelsrv without a job limit that boots 100,000 generated tasks. Each case runs ROUNDS times;
the figure is the median time from the command to the process's exit. Called like a Google Benchmark program
(--benchmark_out=FILE). Everything runs on 127.0.0.1; nothing is left running.
STOP_BENCH_BIN names the folder of dovelsrv, wfsim and nqcmd (default: ../bin beside this
script)."""

import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("DOVEL_SOURCE_DIR", os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "lib"))
BIN = os.environ.get("STOP_BENCH_BIN", os.path.join(HERE, "..", "bin"))
CLIENTS = 20
BOOT_TASKS = 100000
BOOT_STOP_AFTER_S = 0.5
ROUNDS = int(os.environ.get("STOP_BENCH_ROUNDS", "3"))
WARM_S = 2.0


def poll(port, client, stop, counts, index):
    from soapclient import call  # noqa: E402
    operations = ("GetJobList", "GetQueueList")
    while not stop.is_set():
        try:
            call(port, operations[counts[index] % 2], ClientID=client)
            counts[index] += 1
        except OSError:
            # The server went away: this client is done.
            return


def stop_to_exit(wfsim, server):
    """Sends Stop; answers the seconds to the process's exit."""
    started = time.monotonic()
    subprocess.run([os.path.join(BIN, "nqcmd"), "--timeout", "30000", "DovelServer", "Stop"],
                   env=wfsim.env(), capture_output=True, timeout=60)
    code = server.wait()
    elapsed = time.monotonic() - started
    if code != 0:
        raise RuntimeError("dovelsrv exit code %d" % code)
    return elapsed


def one_stop(clients):
    from installation import start_dovelsrv  # noqa: E402
    from soapclient import login  # noqa: E402
    from wfsimtest import Wfsim  # noqa: E402
    wfsim = Wfsim()
    server = None
    stop = threading.Event()
    threads = []
    try:
        server = start_dovelsrv(wfsim)
        ids = [login(server.port, "anna", "anna-demo") for _ in range(clients)]
        counts = [0] * clients
        for i, client in enumerate(ids):
            thread = threading.Thread(target=poll, args=(server.port, client, stop, counts, i))
            thread.start()
            threads.append(thread)
        time.sleep(WARM_S)  # the clients are polling when the stop comes
        if clients and sum(counts) == 0:
            raise RuntimeError("the clients got no answer")
        return stop_to_exit(wfsim, server)
    finally:
        stop.set()
        for thread in threads:
            thread.join(timeout=60)
        if server is not None:
            server.kill()
        wfsim.stop()


def boot_stops(rounds):
    """The stop during the boot of BOOT_TASKS tasks, `rounds` times against one wfsim."""
    import shutil
    import tempfile
    from installation import RUNNING, generated_site, launch_dovelsrv  # noqa: E402
    from wfsimtest import Wfsim  # noqa: E402
    folder = tempfile.mkdtemp(prefix="bench-boot-stop")
    wfsim = Wfsim(generated_site(folder, BOOT_TASKS), ("--max-tasks", str(BOOT_TASKS)), 600)
    times = []
    try:
        for _ in range(rounds):
            wfsim.nqcmd("CFS", "SetAt", "Resources/Dovel/Server/MaxNumberOfJobs", "u32:0")
            server = launch_dovelsrv(wfsim, lambda s: s.wait_running(RUNNING))
            # The start that ran, not one given up for its port.
            started = server.started
            try:
                if not server.running() or server.process.poll() is not None:
                    raise RuntimeError("dovelsrv did not start:\n" + server.stderr())
                time.sleep(max(0.0, started + BOOT_STOP_AFTER_S - time.monotonic()))
                times.append(stop_to_exit(wfsim, server))
            finally:
                server.kill()
    finally:
        wfsim.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return times


def main():
    out_path = next((a.split("=", 1)[1] for a in sys.argv[1:]
                     if a.startswith("--benchmark_out=")), None)
    if not os.path.exists(os.path.join(BIN, "dovelsrv")):
        print("bench_server-stop: dovelsrv missing; skipped")
        return 0
    os.environ["DOVEL_BIN"] = BIN
    os.environ["DOVEL_SOURCE_DIR"] = SOURCE
    figures = []
    cases = [("StopToExit/clients:%d" % clients,
              lambda clients=clients: [one_stop(clients) for _ in range(ROUNDS)])
             for clients in (CLIENTS, 0)]
    cases.append(("StopDuringBoot/tasks:%d" % BOOT_TASKS, lambda: boot_stops(ROUNDS)))
    for name, run in cases:
        times = run()
        result = {"name": name, "median_ms": round(statistics.median(times) * 1000, 1),
                  "max_ms": round(max(times) * 1000, 1), "rounds": ROUNDS}
        figures.append(result)
        print("%-28s median %8.1f ms  max %8.1f ms" % (
            result["name"], result["median_ms"], result["max_ms"]), flush=True)
    reference = figures[1]["median_ms"]
    ratio = round(figures[0]["median_ms"] / reference, 2) if reference else None
    report = {"context": {"date": time.strftime("%Y-%m-%dT%H:%M:%S"), "cpus": os.cpu_count(),
                          "load_average": os.getloadavg()},
              "ratio_to_idle_stop": ratio, "benchmarks": figures}
    print("ratio to the stop without clients: %s" % ratio)
    if out_path:
        with open(out_path, "w") as f:
            json.dump(report, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
