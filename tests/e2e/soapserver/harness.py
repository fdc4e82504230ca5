"""soap-testserver on a free loopback port, a stdlib SOAP client for it, and checks of the
answers (xmllint). Used by the session end-to-end tests."""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from soaptest import CALL_LIMIT_S, ServerProcess, envelope, post  # noqa: E402

XSI = "http://www.w3.org/1999/XMLSchema-instance"
# Booleans travel as 0 and 1.
BOOLEANS = ("0", "1")


def check_xml(text):
    """Every answer body must be well-formed XML (xmllint)."""
    done = subprocess.run(["xmllint", "--noout", "-"], input=text.encode("utf-8"),
                          capture_output=True, timeout=CALL_LIMIT_S)
    assert done.returncode == 0, "xmllint refused the answer: %s\n%s" % (done.stderr, text)


class Server(ServerProcess):
    def __init__(self, seed=os.path.join(HERE, "seed.json")):
        super().__init__(seed, "soapsessions")

    def control(self, **command):
        answer = self.send_control(command)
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


def call(port, operation, user=None, password=None, **members):
    """The "Answer" of one operation as Python data, or None when it has none."""
    status, reason, kind, text = post(port, envelope(operation, members, BOOLEANS), '""', user,
                                      password)
    assert status == 200, "%s: HTTP %d %s" % (operation, status, reason)
    assert kind == "text/xml", kind
    check_xml(text)
    root = ET.fromstring(text)
    body = root.find("{http://schemas.xmlsoap.org/soap/envelope/}Body")
    response = list(body)[0]
    assert response.tag == operation + "Response", response.tag
    answer = response.find("Answer")
    return None if answer is None else value_of(answer)
