#!/usr/bin/env python3
"""Runs sessions_client.pl against a fresh soap-testserver and checks the logouts at stop."""
import os
import subprocess
import sys

from harness import CALL_LIMIT_S, HERE, Server


def main():
    server = Server()
    try:
        done = subprocess.run(["perl", os.path.join(HERE, "sessions_client.pl"), str(server.port),
                               server.control_path], timeout=CALL_LIMIT_S * 6)
    finally:
        last, code, err = server.stop()
    print(last)
    if done.returncode != 0:
        return 1
    if code != 0 or "repeated logouts 0" not in last:
        print("FAIL: server stop:", code, err[-2000:])
        return 1
    logins = last.split("logins ")[1].split(",")[0]
    if "logouts %s," % logins not in last:
        print("FAIL: not every context was logged out once")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
