#!/usr/bin/env python3
"""Requests of about 50 MB in every shape a peer may send, each to dovelsrv over loopback with an
unknown ClientID: the server's peak memory growth per body byte while it serves the request, the
time until it answers, and that time against the realistic shape's (parameter rows) sent with
the same Body prefix. Each shape goes once with "SOAP-ENV:Body" and once with "soap:Body".

wfsim serves the demo site; the server is dovelsrv (dovel-testhost --database where dovelsrv is
not built). Called like a Google Benchmark program (--benchmark_out=FILE), so `make bench`
writes build/bench/soapserver-shapes.json. Everything runs on 127.0.0.1; nothing is left
running. SHAPES_BENCH_MB sets the size (default 50); SHAPES_BENCH_BIN the folder of the
programs (default: ../bin beside this script).
"""

import http.client
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("SHAPES_BENCH_BIN", os.path.join(HERE, "..", "bin"))
SOURCE = os.path.join(HERE, "..", "..")
os.environ["DOVEL_BIN"] = BIN
os.environ.setdefault("DOVEL_SOURCE_DIR", SOURCE)
os.environ.setdefault("DOVEL_E2E_SERVER", "dovelsrv" if os.path.exists(
    os.path.join(BIN, "dovelsrv")) else "dovel-testhost")
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "lib"))
from installation import (SERVER, Installation,  # noqa: E402
                          benchmark_out, programs_missing)
from soaptest import NAMESPACE  # noqa: E402

SIZE = int(float(os.environ.get("SHAPES_BENCH_MB", "50")) * 1024 * 1024)
PREFIXES = ("SOAP-ENV", "soap")
UNKNOWN_CLIENT = "00000000-0000-0000-0000-000000000000"
CALL_LIMIT_S = 600
SETTLE_LIMIT_S = 5.0
SETTLE_STEP_S = 0.05


def envelope(prefix, members, root_attributes=""):
    return "".join((
        '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
        'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
        'xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance" '
        'xmlns:xsd="http://www.w3.org/1999/XMLSchema" '
        'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" '
        'xmlns:m="%s"' % NAMESPACE, root_attributes,
        '><%s:Body><m:SubmitJob>' % prefix,
        '<ClientID xsi:type="xsd:string">%s</ClientID>' % UNKNOWN_CLIENT,
        '<QueueID xsi:type="xsd:string">/Imposition/4-up Sheetwise</QueueID>',
        members, '</m:SubmitJob></%s:Body></SOAP-ENV:Envelope>' % prefix))


def repeated(piece, numbered=False):
    """The piece again and again ("#" numbered where asked) until SIZE bytes."""
    parts, size, i = [], 0, 0
    while size < SIZE:
        part = piece.replace("#", str(i)) if numbered else piece
        parts.append(part)
        size += len(part)
        i += 1
    return "".join(parts)


def rows():
    cell = ('<item xsi:type="SOAP-ENC:Dictionary"><ParameterID xsi:type="xsd:string">c0'
            '</ParameterID><ParameterType xsi:type="xsd:string">SimpleEdit</ParameterType>'
            '<ParameterValue xsi:type="xsd:string">r</ParameterValue></item>')
    row = ('<item xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:ur-type[2]">%s%s</item>'
           % (cell, cell))
    return ('<QueueParameters xsi:type="SOAP-ENC:Array"><item xsi:type="SOAP-ENC:Dictionary">'
            '<GroupID xsi:type="xsd:string">G</GroupID><GroupParameters xsi:type='
            '"SOAP-ENC:Array"><item xsi:type="SOAP-ENC:Dictionary"><ParameterID xsi:type='
            '"xsd:string">Signatures</ParameterID><ParameterType xsi:type="xsd:string">'
            'MultipleItems</ParameterType><ParameterArray xsi:type="SOAP-ENC:Dictionary">'
            '<ArrayParameters xsi:type="SOAP-ENC:Array">' + repeated(row) +
            '</ArrayParameters></ParameterArray></item></GroupParameters></item>'
            '</QueueParameters>')


def nested(open_tag, close_tag, levels=248):
    level = "".join(open_tag.replace("#", str(i)) for i in range(levels)) + "".join(
        close_tag.replace("#", str(i)) for i in reversed(range(levels)))
    return repeated(level)


def attributes(count, item):
    return repeated(item % "".join(' a%d="v"' % i for i in range(count)))


SHAPES = [
    ("parameter rows", lambda p: envelope(p, rows())),
    ("empty items in one array",
     lambda p: envelope(p, '<A xsi:type="SOAP-ENC:Array">' + repeated("<item/>") + "</A>")),
    ("empty top-level parameters", lambda p: envelope(p, repeated("<p/>"))),
    ("struct of distinct empty members",
     lambda p: envelope(p, '<T xsi:type="SOAP-ENC:Dictionary">' + repeated("<m#/>", True)
                        + "</T>")),
    ("one xsd:string", lambda p: envelope(p, '<S xsi:type="xsd:string">' + "s" * SIZE
                                          + "</S>")),
    ("nested structs, 248 levels",
     lambda p: envelope(p, nested('<n# xsi:type="SOAP-ENC:Dictionary">', "</n#>"))),
    ("nested arrays, 248 levels",
     lambda p: envelope(p, nested('<item xsi:type="SOAP-ENC:Array">', "</item>"))),
    ("40 attributes on each array item",
     lambda p: envelope(p, '<A xsi:type="SOAP-ENC:Array">'
                        + attributes(40, '<item xsi:type="xsd:int"%s>1</item>') + "</A>")),
    ("one parameter of many attributes",
     lambda p: envelope(p, "<P" + repeated(' a#=""', True) + "/>")),
    ("namespace declarations on the Envelope",
     lambda p: envelope(p, "", repeated(' xmlns:n#="u"', True))),
]


def status_bytes(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def settled_resident(pid):
    deadline = time.monotonic() + SETTLE_LIMIT_S
    last = status_bytes(pid, "VmRSS")
    while time.monotonic() < deadline:
        time.sleep(SETTLE_STEP_S)
        now = status_bytes(pid, "VmRSS")
        if now >= last:
            return now
        last = now
    return last


def send(port, body):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=CALL_LIMIT_S)
    try:
        connection.request("POST", "/", body=body, headers={
            "Content-Type": "text/xml; charset=utf-8", "SOAPAction": '""'})
        response = connection.getresponse()
        answer = response.read()
        return response.status, answer
    finally:
        connection.close()


def main():
    out_path = benchmark_out(sys.argv)
    if programs_missing("bench_soapserver-shapes", BIN):
        return 0
    site = Installation(args=("--database",))
    benchmarks = []
    try:
        pid = site.host.process.pid
        for prefix in PREFIXES:
            reference = None
            for name, make in SHAPES:
                body = make(prefix).encode()
                before = settled_resident(pid)
                with open("/proc/%d/clear_refs" % pid, "w") as f:
                    f.write("5")
                start = time.monotonic()
                status, answer = send(site.port, body)
                seconds = time.monotonic() - start
                peak = status_bytes(pid, "VmHWM") - before
                held = settled_resident(pid) - before
                if reference is None:
                    reference = seconds
                outcome = ("refused" if status == 400 else
                           "Error 100" if b"<Error" in answer and b">100<" in answer else
                           "HTTP %d" % status)
                benchmarks.append({
                    "name": "%s/%s:Body" % (name, prefix), "run_type": "iteration",
                    "iterations": 1, "real_time": seconds * 1000.0, "time_unit": "ms",
                    "body_MB": len(body) / 1048576.0, "peak_growth_x": peak / len(body),
                    "held_MB": held / 1048576.0, "time_to_rows": seconds / reference,
                    "answer": outcome})
                print("%-42s %-9s %6.1f MB  peak %5.2fx  %7.2f s  %5.2fx rows  held %6.1f MB  %s"
                      % (name, prefix, len(body) / 1048576.0, peak / len(body), seconds,
                         seconds / reference, held / 1048576.0, outcome), flush=True)
    finally:
        code = site.stop()
    report = {
        "context": {"date": time.strftime("%Y-%m-%dT%H:%M:%S"), "server": SERVER,
                    "cpus": os.cpu_count(), "load_average": os.getloadavg(),
                    "server_exit_code": code},
        "benchmarks": benchmarks,
    }
    if out_path:
        with open(out_path, "w") as f:
            json.dump(report, f, indent=2)
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
