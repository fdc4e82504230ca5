"""A small SOAP 1.1 rpc/encoded client over Python's standard library."""
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))

from soaptest import NAMESPACE, Raw, envelope, post  # noqa: E402,F401

XSI = "http://www.w3.org/1999/XMLSchema-instance"
# Booleans travel as true and false.
BOOLEANS = ("false", "true")


def value_of(element):
    kind = element.get("{%s}type" % XSI, "")
    children = list(element)
    if kind.endswith("Array"):
        return [value_of(child) for child in children]
    if children or kind.endswith("Dictionary") or kind.endswith("Struct"):
        return {child.tag.split("}")[-1]: value_of(child) for child in children}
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
    status, _, _, body = post(port, envelope(operation, members, BOOLEANS),
                              '"%s#%s"' % (NAMESPACE, operation), user, password)
    return Response(status, body)


def login(port, user, password):
    response = call(port, "CreateClientContext", user, password, Application="e2e")
    return response.answer["ClientContext"]["ClientID"]
