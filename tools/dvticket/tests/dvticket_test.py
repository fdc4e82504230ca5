#!/usr/bin/env python3
"""dvticket against the demo tickets: check, print, and pack in one process
then unpack in another, giving the same file."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

BIN = pathlib.Path(os.environ.get("DOVEL_BIN", "build/bin")) / "dvticket"
SITE = pathlib.Path(os.environ.get("DOVEL_SOURCE_DIR", ".")) / "site" / "demo"
VARS = ["--var", f"SITE={SITE}", "--var", "DATA=/tmp/wfsim-data"]
TIME_LIMIT = 30


def run(*args, data=None):
    return subprocess.run([str(BIN), *VARS, *args], input=data, capture_output=True,
                          timeout=TIME_LIMIT)


def main():
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)

    files = sorted((SITE / "tickets").glob("*/*.json"))
    expect(len(files) >= 6, f"demo tickets found: {len(files)}")
    r = run("check", *map(str, files))
    expect(r.returncode == 0, f"check of the demo tickets: {r.stdout.decode()}")
    # Every file crosses in the process test of the library; here one public and
    # one private ticket go through the tool's own pack and unpack.
    crossing = [SITE / "tickets/PlateOutput/CTP Plates.json",
                SITE / "tickets/Preflight/Internal Check.json"]
    with tempfile.TemporaryDirectory() as tmp:
        for f in crossing:
            packed = pathlib.Path(tmp) / (f.stem + ".packed")
            r = run("pack", str(f), str(packed))
            expect(r.returncode == 0 and packed.read_bytes().startswith(b"NQV1"), f"pack {f}")
            public = json.loads(f.read_text()).get("Public", False)
            r = run("unpack", str(packed), *(["--public"] if public else []))
            formatted = run("format", str(f))
            expect(r.returncode == 0 and formatted.returncode == 0, f"unpack/format {f}")
            expect(r.stdout == formatted.stdout, f"unpacked {f} differs from the file")

        out = run("print", str(SITE / "tickets/PlateOutput/CTP Plates.json")).stdout.decode()
        expect('Ticket "CTP Plates" (public)' in out, "print names the ticket")
        for part in ['type: ink selection (ruling and angle, dot shape, merge)',
                     'type: request: WFMgr.GetOutputDevices {"Class":"CTP"} (None choice, pairs)',
                     'type: unit: lpi', 'type: simple: separation list']:
            expect(part in out, f"print shows {part!r}")
        out = run("print", str(SITE / "tickets/DigitalPrint/Short Run.json")).stdout.decode()
        expect("choices (default: illegal):" in out, "print shows the illegal default")

        bad = pathlib.Path(tmp) / "Bad.json"
        bad.write_text('{"Ticket": {"Name": "Bad", "Paramters": {}}}')
        r = run("check", str(bad))
        expect(r.returncode == 1 and b"/Ticket/Paramters: unknown field" in r.stdout,
               f"check of a bad file: {r.stdout!r}")
        notpacked = pathlib.Path(tmp) / "x.packed"
        notpacked.write_bytes(b"NQV1\x00garbage")
        r = run("unpack", str(notpacked))
        expect(r.returncode == 1 and b"TK_ENotATicket" in r.stderr, f"unpack garbage: {r.stderr!r}")
        r = run("frobnicate")
        expect(r.returncode == 2, "unknown command is a usage error")

    for f in failures:
        print("FAIL:", f)
    print("dvticket_test:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
