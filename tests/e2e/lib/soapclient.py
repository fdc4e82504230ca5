"""The SOAP clients of the end-to-end tests, over Python's standard library, in two dialects
that the job service must both understand: the job and submission tests send booleans as
"true" / "false" and name the operation in SOAPAction; the session tests send booleans as 1 / 0
and an empty SOAPAction, and check every answer with xmllint."""
import subprocess
import xml.etree.ElementTree as ET

from soaptest import CALL_LIMIT_S, NAMESPACE, Raw, envelope, post  # noqa: F401

XSI = "http://www.w3.org/1999/XMLSchema-instance"
TEXT_BOOLEANS = ("false", "true")
NUMBER_BOOLEANS = ("0", "1")


def value_of(element):
    """An answer element as Python data; a struct never holds a member twice."""
    kind = element.get("{%s}type" % XSI, "")
    children = list(element)
    if kind.endswith("Array"):
        return [value_of(child) for child in children]
    if children or kind.endswith("Dictionary") or kind.endswith("Struct"):
        result = {}
        for child in children:
            name = child.tag.split("}")[-1]
            assert name not in result, "member %s twice" % name
            result[name] = value_of(child)
        return result
    text = element.text or ""
    if kind.endswith(":int"):
        return int(text)
    if kind.endswith(":boolean"):
        return text in ("true", "1")
    if kind.endswith(":double") or kind.endswith(":float"):
        return float(text)
    return text


class Response:
    def __init__(self, status, body):
        self.status = status
        self.body = body
        self.answer = None
        if status == 200:
            root = ET.fromstring(body)  # must be well-formed whatever the data held
            for element in root.iter():
                if element.tag.split("}")[-1] == "Answer":
                    self.answer = value_of(element)
                    break


def call(port, operation, user=None, password=None, **members):
    """One call in the job tests' dialect; answers the Response, whatever its status."""
    status, _, _, body = post(port, envelope(operation, members, TEXT_BOOLEANS),
                              '"%s#%s"' % (NAMESPACE, operation), user, password)
    return Response(status, body)


def login(port, user, password):
    response = call(port, "CreateClientContext", user, password, Application="e2e")
    return response.answer["ClientContext"]["ClientID"]


def check_xml(text):
    """Every answer body must be well-formed XML (xmllint)."""
    done = subprocess.run(["xmllint", "--noout", "-"], input=text.encode("utf-8"),
                          capture_output=True, timeout=CALL_LIMIT_S)
    assert done.returncode == 0, "xmllint refused the answer: %s\n%s" % (done.stderr, text)


def checked_answer(port, operation, user=None, password=None, **members):
    """One call in the session tests' dialect: the answer must be 200 text/xml that xmllint
    accepts, with the operation's response element; answers its "Answer" as Python data, or
    None when it has none."""
    status, reason, kind, text = post(port, envelope(operation, members, NUMBER_BOOLEANS), '""',
                                      user, password)
    assert status == 200, "%s: HTTP %d %s" % (operation, status, reason)
    assert kind == "text/xml", kind
    check_xml(text)
    root = ET.fromstring(text)
    body = root.find("{http://schemas.xmlsoap.org/soap/envelope/}Body")
    response = list(body)[0]
    assert response.tag == operation + "Response", response.tag
    answer = response.find("Answer")
    return None if answer is None else value_of(answer)
