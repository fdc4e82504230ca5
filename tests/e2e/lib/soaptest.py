"""The harness of the job service's end-to-end tests: soap-testserver on a free loopback port
with a seed and a control socket, and the SOAP 1.1 rpc/encoded requests the tests send it, over
Python's standard library. The seeds the test folders share lie beside it."""
import base64
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
from xml.sax.saxutils import escape

NAMESPACE = "http://vessa.invalid/soap/VessaServer"
START_LIMIT_S = 20
CALL_LIMIT_S = 20
HERE = os.path.dirname(os.path.abspath(__file__))
# Users, jobs and queues of the session tests, and of the job and submission tests.
SESSIONS_SEED = os.path.join(HERE, "sessions-seed.json")
JOBS_SEED = os.path.join(HERE, "jobs-seed.json")


def binary(name):
    return os.path.join(os.environ.get("DOVEL_BIN", "build/bin"), name)


class ServerProcess:
    """soap-testserver (or another program of the same frame, such as dovel-testhost) on port
    0: the port comes from its "listening on" line; then its control socket is connected. With
    log_path its standard error goes to that file (readable while it runs) instead of a
    pipe."""

    def __init__(self, seed, args=(), prefix="soaptest", control_limit_s=CALL_LIMIT_S,
                 program="soap-testserver", env=None, log_path=None):
        self.last_line = ""
        self.stderr_text = ""
        self.control_socket = None
        self.control_limit_s = control_limit_s
        self.log_path = log_path
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.control_path = os.path.join(self.folder, "control")
        self.process = None
        try:
            self.start(program, seed, args, env, log_path)
        except BaseException:
            self.abandon()
            raise

    def start(self, program, seed, args, env, log_path):
        log = open(log_path, "w") if log_path else subprocess.PIPE
        try:
            self.process = subprocess.Popen(
                [binary(program), "--port", "0", "--seed", seed,
                 "--control", self.control_path, *args],
                stdout=subprocess.PIPE, stderr=log, text=True, env=env)
        finally:
            if log_path:
                log.close()
        self.port = None
        deadline = time.monotonic() + START_LIMIT_S
        while time.monotonic() < deadline and self.port is None:
            line = self.process.stdout.readline()
            if not line:
                break
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                self.port = int(found.group(1))
        if self.port is None:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("%s did not start: %s" % (program, self.log_text()))
        self.control_socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.control_socket.settimeout(self.control_limit_s)
        self.control_socket.connect(self.control_path)
        self.control_file = self.control_socket.makefile("rw")

    def log_text(self):
        """What the server wrote to standard error so far (all of it once stopped)."""
        if self.log_path:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                return log.read()
        if self.process.returncode is not None:
            return self.stderr_text or (self.process.stderr.read() or "")
        return ""

    def abandon(self):
        """Ends a server that did not start; its folder goes."""
        if self.control_socket is not None:
            self.control_socket.close()
            self.control_socket = None
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def control(self, **command):
        """One command on the control socket; answers the server's JSON answer, which must
        say "ok"."""
        self.control_file.write(json.dumps(command) + "\n")
        self.control_file.flush()
        answer = json.loads(self.control_file.readline())
        assert answer.get("ok"), "control %s failed: %s" % (command, answer)
        return answer

    def stop(self):
        """Stops the server (SIGTERM) and answers its exit code; its last stdout line and its
        stderr stay in last_line and stderr_text. Idempotent."""
        if self.control_socket is not None:
            self.control_socket.close()
            self.control_socket = None
        if self.process.returncode is None:
            self.process.terminate()
            try:
                out, err = self.process.communicate(timeout=CALL_LIMIT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                out, err = self.process.communicate()
            lines = [line for line in out.splitlines() if line.strip()]
            self.last_line = lines[-1] if lines else ""
            self.stderr_text = err if err is not None else self.log_text()
        shutil.rmtree(self.folder, ignore_errors=True)
        return self.process.returncode


class Raw(str):
    """Member XML written as it is."""


def member(name, value, booleans):
    """A typed member; booleans holds the texts for false and true."""
    if isinstance(value, Raw):
        return "<%s>%s</%s>" % (name, value, name)
    if isinstance(value, bool):
        return '<%s xsi:type="xsd:boolean">%s</%s>' % (name, booleans[value], name)
    if isinstance(value, int):
        return '<%s xsi:type="xsd:int">%d</%s>' % (name, value, name)
    if isinstance(value, dict):
        inner = "".join(member(k, v, booleans) for k, v in value.items())
        return '<%s xsi:type="SOAP-ENC:Dictionary">%s</%s>' % (name, inner, name)
    if isinstance(value, (list, tuple)):
        inner = "".join(member("item", v, booleans) for v in value)
        return ('<%s xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:ur-type[%d]">%s</%s>'
                % (name, len(value), inner, name))
    return '<%s xsi:type="xsd:string">%s</%s>' % (name, escape(str(value)), name)


def envelope(operation, members, booleans):
    body = "".join(member(k, v, booleans) for k, v in members.items())
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<SOAP-ENV:Envelope SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"'
            ' xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"'
            ' xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"'
            ' xmlns:xsd="http://www.w3.org/1999/XMLSchema"'
            ' xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance">'
            '<SOAP-ENV:Body><m:%s xmlns:m="%s">%s</m:%s></SOAP-ENV:Body></SOAP-ENV:Envelope>'
            % (operation, NAMESPACE, body, operation))


def post(port, body, action, user=None, password=None):
    """One POST with the given SOAPAction (and Basic credentials when a user is given);
    answers (status, reason, content type, body text)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=CALL_LIMIT_S)
    headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": action}
    if user is not None:
        token = base64.b64encode(("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")
        headers["Authorization"] = "Basic " + token
    try:
        connection.request("POST", "/", body.encode("utf-8"), headers)
        response = connection.getresponse()
        text = response.read().decode("utf-8")
        return response.status, response.reason, response.getheader("Content-Type"), text
    finally:
        connection.close()
