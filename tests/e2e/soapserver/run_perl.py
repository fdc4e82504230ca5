#!/usr/bin/env python3
"""Runs sessions_client.pl against a fresh soap-testserver and checks the logouts at stop."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))

from soaptest import CALL_LIMIT_S, SESSIONS_SEED, ServerProcess  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    server = ServerProcess(SESSIONS_SEED, prefix="soapsessions")
    try:
        done = subprocess.run(["perl", os.path.join(HERE, "sessions_client.pl"), str(server.port),
                               server.control_path], timeout=CALL_LIMIT_S * 6)
    finally:
        code = server.stop()
        last, err = server.last_line, server.stderr_text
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
