#!/usr/bin/env python3
"""End-to-end: several clients poll CheckClientContext in parallel while the test model
changes jobs; every change reaches every client in exactly one answer."""
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))

from soapclient import checked_answer as call  # noqa: E402
from soaptest import SESSIONS_SEED, ServerProcess  # noqa: E402

CLIENTS = 4
POLLERS_PER_CLIENT = 2
JOBS = 40


def main():
    server = ServerProcess(SESSIONS_SEED, prefix="soapsessions")
    failures = []
    try:
        port = server.port
        clients = []
        for i in range(CLIENTS):
            answer = call(port, "CreateClientContext", "alice", "alice-secret",
                          Application="poller-%d" % i)
            clients.append(answer["ClientContext"]["ClientID"])
        jobs = [server.control(cmd="add-job", job={"name": "J%d" % i, "owner": "bob"})["id"]
                for i in range(JOBS)]
        lock = threading.Lock()
        seen = {client: {} for client in clients}

        def poll(client):
            answer = call(port, "CheckClientContext", ClientID=client)
            if "Error" in answer:
                raise AssertionError("check failed: %s" % answer)
            ids = answer["Changes"].get("JobIDList", [])
            if len(ids) != len(set(ids)):
                raise AssertionError("an ID twice in one answer: %s" % ids)
            return ids

        for client in clients:
            poll(client)  # the additions are not counted
        done = threading.Event()

        def poller(client):
            try:
                while not done.is_set():
                    for job in poll(client):
                        with lock:
                            seen[client][job] = seen[client].get(job, 0) + 1
            except Exception as error:  # reported below
                with lock:
                    failures.append(repr(error))

        threads = [threading.Thread(target=poller, args=(client,))
                   for client in clients for _ in range(POLLERS_PER_CLIENT)]
        for thread in threads:
            thread.start()
        for job in jobs:
            server.control(cmd="change-job", id=job, job={"progress": 0.5})
        done.set()
        for thread in threads:
            thread.join(60)
        for client in clients:
            for job in poll(client):
                seen[client][job] = seen[client].get(job, 0) + 1
        for client in clients:
            for job in jobs:
                count = seen[client].get(job, 0)
                if count != 1:
                    failures.append("client %s saw job %s in %d answers" % (client[:8], job, count))
    finally:
        code = server.stop()
        last, err = server.last_line, server.stderr_text
    if code != 0:
        failures.append("server exit %s: %s" % (code, err[-2000:]))
    if "repeated logouts 0" not in last or "logins %d, logouts %d" % (CLIENTS, CLIENTS) not in last:
        failures.append("logouts at stop: " + last)
    for failure in failures[:20]:
        print("FAIL:", failure)
    print("polling: %s" % ("ok" if not failures else "%d failures" % len(failures)))
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
