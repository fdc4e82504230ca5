#!/usr/bin/env python3
"""nqcmd against a real middleware service process on loopback."""
import json
import os
import subprocess
import sys
import tempfile

BIN = os.environ.get("DOVEL_BIN", "build/bin")
TIMEOUT = 20


def main():
    svc = subprocess.Popen([os.path.join(BIN, "nqm_test_service"), "--name", "TestService",
                            "--host-locator", "--locator-port", "0"],
                           stdout=subprocess.PIPE, text=True)
    try:
        ready = svc.stdout.readline().split()
        assert ready and ready[0] == "READY", ready
        env = dict(os.environ, NQ_LOCATOR_PORT=ready[2])
        env.pop("NQ_SERVER", None)

        def run(*args):
            p = subprocess.run([os.path.join(BIN, "nqcmd"), *args], env=env, capture_output=True,
                               text=True, timeout=TIMEOUT)
            return p.returncode, p.stdout.strip(), p.stderr.strip()

        checks = [
            (["TestService", "Echo", "u16:8088"], 0, "u16:8088"),
            (["TestService", "Echo", "T/N"], 0, 'str:"T/N"'),
            (["TestService", "Echo", "{a=[i8:-1, f64:0.5], b=user:joe@host}"], 0,
             'dict:{"a"=list:[i8:-1, f64:0.5], "b"=user:"joe"@"host"}'),
            (["TestService", "M=EchoRequest", "P1=u32:7", "ElemType=todo"], 0,
             'dict:{"ElemType"=str:"todo", "M"=str:"EchoRequest", "P1"=u32:7}'),
            (["TestService", "EchoRequest", "1", "2", "3", "4"], 0,
             'dict:{"M"=str:"EchoRequest", "P1"=i32:1, "P2"=i32:2, "P3"=i32:3, "P4"=i32:4}'),
            (["TestService", "Throw", "T/N"], 1, 'exception TK_ENoSuchTicket: No such ticket [str:"T/N"]'),
            (["Nope", "Echo"], 1, None),
            (["--port", ready[2], "Locator", "Locate", "NoSuchService", "u16:0", "u8:2"], 1, None),
            (["TestService", "Echo", "u8:256"], 2, ""),
        ]
        failures = []
        for args, code, out in checks:
            rc, stdout, stderr = run(*args)
            if rc != code or (out is not None and stdout != out):
                failures.append(f"{args}: rc={rc} out={stdout!r} err={stderr!r}")

        rc, stdout, _ = run("--port", ready[2], "Locator", "Locate", "TestService")
        if rc != 0 or f'"Port"=u16:{ready[1]}' not in stdout:
            failures.append(f"Locate TestService: {rc} {stdout}")

        rc, stdout, _ = run("--json", "TestService", "Throw", "x")
        doc = json.loads(stdout)
        if rc != 1 or doc["exception"]["class"] != "TK_ENoSuchTicket" or doc["exception"]["data"] != "x":
            failures.append(f"json exception: {rc} {stdout}")
        rc, stdout, _ = run("--json", "TestService", "Echo", "{n=u64:18446744073709551615, t=time:2013-05-07T14:03:09Z}")
        doc = json.loads(stdout)
        if rc != 0 or doc["answer"]["n"] != 18446744073709551615 or doc["answer"]["t"]["seconds"] != 1367935389:
            failures.append(f"json answer: {rc} {stdout}")

        with tempfile.TemporaryDirectory() as tmp:
            packed = os.path.join(tmp, "v.bin")
            rc, first, _ = run("--out", packed, "TestService", "Echo", "tree:{a=interval:2, b=[illegal]}")
            rc2, second, _ = run("TestService", "Echo", "@" + packed)
            if rc != 0 or rc2 != 0 or first != second:
                failures.append(f"@file: {first!r} vs {second!r}")

        rc, stdout, _ = run("TestService", "Stop")
        if rc != 0 or svc.wait(timeout=TIMEOUT) != 0:
            failures.append("Stop did not end the service")
        if failures:
            print("\n".join(failures))
            return 1
        print("nqcmd e2e: ok")
        return 0
    finally:
        if svc.poll() is None:
            svc.kill()
            svc.wait()


if __name__ == "__main__":
    sys.exit(main())
