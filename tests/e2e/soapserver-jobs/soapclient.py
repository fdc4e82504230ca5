"""A small SOAP 1.1 rpc/encoded client over Python's standard library."""
import base64
import http.client
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

NAMESPACE = "http://vessa.invalid/soap/VessaServer"
XSI = "http://www.w3.org/1999/XMLSchema-instance"
CALL_LIMIT_S = 20


class Raw(str):
    """Member XML written as it is."""


def member(name, value):
    if isinstance(value, Raw):
        return "<%s>%s</%s>" % (name, value, name)
    if isinstance(value, bool):
        return '<%s xsi:type="xsd:boolean">%s</%s>' % (name, "true" if value else "false", name)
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
    body = "".join(member(k, v) for k, v in members.items())
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<SOAP-ENV:Envelope SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" '
            'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" '
            'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsd="http://www.w3.org/1999/XMLSchema" '
            'xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance">'
            '<SOAP-ENV:Body><m:%s xmlns:m="%s">%s</m:%s></SOAP-ENV:Body></SOAP-ENV:Envelope>'
            % (operation, NAMESPACE, body, operation))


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
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=CALL_LIMIT_S)
    headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"%s#%s"' % (NAMESPACE, operation)}
    if user is not None:
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        headers["Authorization"] = "Basic " + token
    try:
        connection.request("POST", "/", envelope(operation, members).encode("utf-8"), headers)
        reply = connection.getresponse()
        return Response(reply.status, reply.read().decode("utf-8"))
    finally:
        connection.close()


def login(port, user, password):
    response = call(port, "CreateClientContext", user, password, Application="e2e")
    return response.answer["ClientContext"]["ClientID"]
