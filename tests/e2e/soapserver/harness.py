"""soap-testserver on a free loopback port, a stdlib SOAP client for it, and checks of the
answers (xmllint). Used by the session end-to-end tests."""
import base64
import http.client
import json
import os
import re
import socket
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
NAMESPACE = "http://vessa.invalid/soap/VessaServer"
XSI = "http://www.w3.org/1999/XMLSchema-instance"
START_LIMIT_S = 20
CALL_LIMIT_S = 20


def binary(name):
    return os.path.join(os.environ.get("DOVEL_BIN", "build/bin"), name)


def check_xml(text):
    """Every answer body must be well-formed XML (xmllint)."""
    done = subprocess.run(["xmllint", "--noout", "-"], input=text.encode("utf-8"),
                          capture_output=True, timeout=CALL_LIMIT_S)
    assert done.returncode == 0, "xmllint refused the answer: %s\n%s" % (done.stderr, text)


class Server:
    def __init__(self, seed=os.path.join(HERE, "seed.json")):
        self.folder = tempfile.mkdtemp(prefix="soapsessions")
        self.control_path = os.path.join(self.folder, "control")
        self.process = subprocess.Popen(
            [binary("soap-testserver"), "--port", "0", "--seed", seed,
             "--control", self.control_path],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
            raise RuntimeError("soap-testserver did not start: " + self.process.stderr.read())
        self.control_socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.control_socket.settimeout(CALL_LIMIT_S)
        self.control_socket.connect(self.control_path)
        self.control_file = self.control_socket.makefile("rw")

    def control(self, **command):
        self.control_file.write(json.dumps(command) + "\n")
        self.control_file.flush()
        answer = json.loads(self.control_file.readline())
        assert answer.get("ok"), "control %s failed: %s" % (command, answer)
        return answer

    def stop(self):
        """Stops the server (SIGTERM); answers its last stdout line and its exit code."""
        self.control_socket.close()
        self.process.terminate()
        try:
            out, err = self.process.communicate(timeout=CALL_LIMIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
        lines = [line for line in out.splitlines() if line.strip()]
        return (lines[-1] if lines else ""), self.process.returncode, err


def member(name, value):
    if isinstance(value, bool):
        return '<%s xsi:type="xsd:boolean">%d</%s>' % (name, value, name)
    if isinstance(value, int):
        return '<%s xsi:type="xsd:int">%d</%s>' % (name, value, name)
    if isinstance(value, dict):
        inner = "".join(member(k, v) for k, v in value.items())
        return '<%s xsi:type="SOAP-ENC:Dictionary">%s</%s>' % (name, inner, name)
    if isinstance(value, (list, tuple)):
        inner = "".join(member("item", v) for v in value)
        return ('<%s xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:ur-type[%d]">%s</%s>'
                % (name, len(value), inner, name))
    return '<%s xsi:type="xsd:string">%s</%s>' % (name, escape(str(value)), name)


def envelope(operation, members):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<SOAP-ENV:Envelope SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"'
            ' xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"'
            ' xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"'
            ' xmlns:xsd="http://www.w3.org/1999/XMLSchema"'
            ' xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance">'
            '<SOAP-ENV:Body><m:%s xmlns:m="%s">%s</m:%s></SOAP-ENV:Body></SOAP-ENV:Envelope>'
            % (operation, NAMESPACE, "".join(member(k, v) for k, v in members.items()),
               operation))


def value_of(element):
    kind = element.get("{%s}type" % XSI, "")
    children = list(element)
    if kind == "SOAP-ENC:Array":
        return [value_of(child) for child in children]
    if kind == "SOAP-ENC:Dictionary" or children:
        result = {}
        for child in children:
            assert child.tag not in result, "member %s twice" % child.tag
            result[child.tag] = value_of(child)
        return result
    text = element.text or ""
    if kind == "xsd:int":
        return int(text)
    if kind == "xsd:boolean":
        return text == "1"
    return text


def post(port, body, user=None, password=None):
    """One HTTP/1.0 POST; answers (status, reason, content type, body text)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=CALL_LIMIT_S)
    headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '""'}
    if user is not None:
        token = base64.b64encode(("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")
        headers["Authorization"] = "Basic " + token
    connection.request("POST", "/", body.encode("utf-8"), headers)
    response = connection.getresponse()
    text = response.read().decode("utf-8")
    connection.close()
    return response.status, response.reason, response.getheader("Content-Type"), text


def call(port, operation, user=None, password=None, **members):
    """The "Answer" of one operation as Python data, or None when it has none."""
    status, reason, kind, text = post(port, envelope(operation, members), user, password)
    assert status == 200, "%s: HTTP %d %s" % (operation, status, reason)
    assert kind == "text/xml", kind
    check_xml(text)
    root = ET.fromstring(text)
    body = root.find("{http://schemas.xmlsoap.org/soap/envelope/}Body")
    response = list(body)[0]
    assert response.tag == operation + "Response", response.tag
    answer = response.find("Answer")
    return None if answer is None else value_of(answer)
