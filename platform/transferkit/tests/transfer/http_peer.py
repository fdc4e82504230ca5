#!/usr/bin/env python3
"""Loopback HTTP(S) peer for the client tests.

Prints "PORT <n>" once it listens on 127.0.0.1; exits when its standard input closes or
after a fixed lifetime, so it never outlives the test that started it.

  /echo...          200, JSON: method, path, version, header pairs, body (Base64)
  /status/<code>    that status with a short text body
  /bytes/<n>        n bytes of the pattern i % 251
  /interim          a 100 block, then the final answer
  /redirect         302 to /bytes/10
  /upload           multipart/form-data taken apart: JSON of the parts, sizes and hashes
"""
import argparse
import base64
import hashlib
import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIFETIME_SECONDS = 120
MAX_BODY = 64 * 1024 * 1024


def pattern(n):
    return bytes(i % 251 for i in range(n))


def parse_form(content_type, body):
    params = {}
    for item in content_type.split(";")[1:]:
        key, _, value = item.strip().partition("=")
        params[key.lower()] = value.strip('"')
    delimiter = b"--" + params["boundary"].encode()
    chunks = body.split(b"\r\n" + delimiter)
    # The first chunk starts with the delimiter itself; the last one is the closing "--".
    first = chunks[0]
    if not first.startswith(delimiter):
        raise ValueError("body does not start with the boundary")
    chunks[0] = first[len(delimiter):]
    if not chunks[-1].startswith(b"--"):
        raise ValueError("no closing boundary")
    parts = []
    for chunk in chunks[:-1]:
        if not chunk.startswith(b"\r\n"):
            raise ValueError("boundary not followed by a line break")
        head, sep, data = chunk[2:].partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("part without an empty line")
        fields = {}
        for line in head.decode("utf-8").split("\r\n"):
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        disposition = {}
        for item in fields.get("content-disposition", "").split(";")[1:]:
            key, _, value = item.strip().partition("=")
            disposition[key] = value.strip('"')
        part = {"name": disposition.get("name"), "size": len(data),
                "sha256": hashlib.sha256(data).hexdigest()}
        if "filename" in disposition:
            part["filename"] = disposition["filename"]
            part["content_type"] = fields.get("content-type", "")
        else:
            part["text"] = data.decode("utf-8", "replace")
        parts.append(part)
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("bad Content-Length")
        return self.rfile.read(length) if length else b""

    def answer(self, code, body, content_type="application/json", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def route(self):
        body = self.read_body()
        path = self.path
        if path.startswith("/status/"):
            code = int(path.split("/")[2])
            return self.answer(code, b"failure body %d" % code, "text/plain",
                               [("X-Peer", "status")])
        if path.startswith("/bytes/"):
            return self.answer(200, pattern(int(path.split("/")[2])),
                               "application/octet-stream")
        if path == "/interim":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
                             b"HTTP/1.1 201 Created\r\nX-Final: 1\r\nContent-Length: 5\r\n"
                             b"Connection: close\r\n\r\nfinal")
            self.close_connection = True
            return None
        if path == "/redirect":
            return self.answer(302, b"moved", "text/plain", [("Location", "/bytes/10")])
        if path == "/upload":
            parts = parse_form(self.headers.get("Content-Type", ""), body)
            reply = {"method": self.command, "parts": parts,
                     "content_type": self.headers.get("Content-Type", "")}
            return self.answer(200, json.dumps(reply).encode())
        reply = {"method": self.command, "path": path, "version": self.request_version,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body": base64.b64encode(body).decode()}
        return self.answer(200, json.dumps(reply).encode())

    def handle_any(self):
        try:
            self.route()
        except OSError:
            pass  # the client went away (tests abort transfers on purpose)
        except Exception as error:  # a test peer: report, never die
            try:
                self.answer(400, str(error).encode(), "text/plain")
            except OSError:
                pass

    do_GET = do_HEAD = do_POST = do_PUT = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    class QuietServer(ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # aborted transfers and refused handshakes are part of the tests

    server = QuietServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0)).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
