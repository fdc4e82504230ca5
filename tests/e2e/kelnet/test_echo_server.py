#!/usr/bin/env python3
"""End-to-end tests of KelNet::HTTPServer through kelnet-echo-server on 127.0.0.1."""

import http.client
import os
import re
import resource
import select
import signal
import socket
import struct
import subprocess
import threading
import time
import unittest

BIN = os.environ.get("DOVEL_BIN", os.path.join(os.path.dirname(__file__), "../../../build/bin"))
SERVER = os.path.join(BIN, "kelnet-echo-server")


class EchoServer:
    """One server process on a free loopback port; stopped and checked on exit."""

    def __init__(self, *args, preexec_fn=None):
        self.proc = subprocess.Popen(
            [SERVER, "--port", "0", *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            preexec_fn=preexec_fn,
            text=True,
        )
        line = ""
        deadline = time.time() + 30
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if line or self.proc.poll() is not None:
                break
        m = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("server did not start: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(m.group(1))
        self._stderr = []
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()

    def _read_stderr(self):
        for line in self.proc.stderr:
            self._stderr.append(line)

    def log(self):
        return "".join(self._stderr)

    # Generous: a loaded machine (sanitizers, parallel tests) can be slow to get there.
    def wait_for_log(self, text, seconds=60):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if text in self.log():
                return True
            time.sleep(0.05)
        return False

    def alive(self):
        return self.proc.poll() is None

    def stop(self, seconds=10):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(seconds)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self._reader.join(5)
            self.proc.stdout.close()
            self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def connect(port, timeout=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return s


def exchange(port, data, timeout=10):
    """Sends data and reads until the server closes."""
    with connect(port, timeout) as s:
        s.sendall(data)
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)


def post(port, body=b"hello", path="/echo"):
    head = b"POST %s HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % (
        path.encode(), len(body))
    return exchange(port, head + body)


def curl(*args):
    return subprocess.run(["curl", "-s", "-S", "--max-time", "20", *args],
                          capture_output=True, timeout=30)


class EchoServerTest(unittest.TestCase):
    def test_curl_http10_and_http11(self):
        with EchoServer("--chunk-ms", "300") as server:
            url = "http://127.0.0.1:%d/x" % server.port
            r = curl("--http1.0", "-d", "@-", "-H", "Content-Type: text/xml", url)
            self.assertEqual(r.returncode, 0, r.stderr)
            r = curl("--http1.0", "-d", "<a>soap</a>", "-H", "Content-Type: text/xml", url)
            self.assertEqual(r.stdout, b"<a>soap</a>")
            r = curl("-d", "eleven", "-H", "Expect:", "-i", url)
            self.assertTrue(r.stdout.startswith(b"HTTP/1.0 200 OK\r\n"), r.stdout)
            self.assertTrue(r.stdout.endswith(b"\r\n\r\neleven"), r.stdout)
            start = time.time()
            r = curl("-X", "GET", url)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertGreaterEqual(time.time() - start, 0.25)

    def test_python_http_client(self):
        with EchoServer() as server:
            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            body = bytes(range(256)) * 40
            conn.request("POST", "/p", body=body, headers={"Content-Type": "application/octet-stream"})
            resp = conn.getresponse()
            self.assertEqual(resp.status, 200)
            self.assertEqual(resp.getheader("Content-Length"), str(len(body)))
            self.assertEqual(resp.read(), body)
            conn.close()

    def test_half_closing_client_gets_the_answer(self):
        with EchoServer("--chunk-ms", "300") as server:
            with connect(server.port) as s:
                s.sendall(b"POST / HTTP/1.0\r\nContent-Length: 4\r\n\r\nhalf")
                s.shutdown(socket.SHUT_WR)
                data = b""
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            self.assertTrue(data.startswith(b"HTTP/1.0 200 OK\r\n"), data)
            self.assertTrue(data.endswith(b"\r\n\r\nhalf"), data)

    def test_exact_400_and_500(self):
        with EchoServer("--chunk-ms", "300") as server:
            self.assertEqual(exchange(server.port, b"this is not http\r\n\r\n"),
                             b"HTTP/1.0 400 \r\n\r\n")
            self.assertEqual(post(server.port, b"", "/throw"), b"HTTP/1.0 500 \r\n\r\n")
            self.assertTrue(server.wait_for_log("Unknown exception while handling client request"))

    def test_resetting_clients_do_not_harm_the_server(self):
        with EchoServer("--chunk-ms", "300") as server:
            linger = struct.pack("ii", 1, 0)
            for _ in range(5):
                s = connect(server.port)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
                s.close()
            for _ in range(5):
                s = connect(server.port)
                s.sendall(b"GET /big?bytes=2000000 HTTP/1.0\r\nContent-Length: 0\r\n\r\n")
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
                s.close()
            time.sleep(0.5)
            self.assertTrue(server.alive())
            self.assertEqual(post(server.port, b"still here"),
                             b"HTTP/1.0 200 OK\r\nContent-Length: 10\r\nContent-Type: text/plain"
                             b"\r\n\r\nstill here")

    def test_trickling_client_is_cut_at_the_read_deadline(self):
        with EchoServer("--workers", "3", "--read-deadline-ms", "1000") as server:
            s = connect(server.port)
            request = b"POST / HTTP/1.0\r\nContent-Length: 1000\r\n\r\n" + b"x" * 1000
            answered = []

            def trickle():
                start = time.time()
                try:
                    for byte in request:
                        s.sendall(bytes([byte]))
                        time.sleep(0.05)
                except OSError:
                    pass
                answered.append(time.time() - start)

            t = threading.Thread(target=trickle)
            t.start()
            time.sleep(0.2)
            self.assertTrue(post(server.port, b"meanwhile").endswith(b"meanwhile"))
            # Answered while the trickle still goes: nothing to read for it yet, not even the end.
            self.assertEqual(select.select([s], [], [], 0)[0], [])
            s.settimeout(5)
            data = b""
            try:
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
            t.join(30)
            s.close()
            self.assertTrue(data.startswith(b"HTTP/1.0 "), data)
            self.assertLess(answered[0], 5)

    def test_non_reading_client_is_cut_at_the_send_limit(self):
        with EchoServer("--workers", "1", "--send-limit-ms", "300") as server:
            s = connect(server.port)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /big?bytes=67108864 HTTP/1.0\r\nContent-Length: 0\r\n\r\n")
            self.assertTrue(server.wait_for_log("time-out in select() for write"),
                            server.log())
            self.assertTrue(post(server.port, b"next").endswith(b"next"))
            s.close()

    def test_deeply_nested_mime(self):
        with EchoServer() as server:
            body = b"Content-Type: message/x\r\n\r\n" * 10000
            head = b"POST / HTTP/1.0\r\nContent-Type: message/x\r\nContent-Length: %d\r\n\r\n" % len(body)
            answer = exchange(server.port, head + body)
            self.assertTrue(answer.startswith(b"HTTP/1.0 "), answer)
            self.assertTrue(server.wait_for_log("Invalid MIME message"))
            self.assertTrue(server.alive())
            self.assertTrue(post(server.port, b"after").endswith(b"after"))

    def test_oversized_request_is_answered_and_closed(self):
        limit = 200000
        with EchoServer("--max-request-bytes", str(limit), "--chunk-ms", "2000") as server:
            s = connect(server.port)
            s.sendall(b"POST / HTTP/1.0\r\nContent-Length: 50000000\r\n\r\n")
            sent = 0
            block = b"y" * 8192
            s.settimeout(0.2)
            answer = b""
            start = time.time()
            while time.time() - start < 20:
                try:
                    sent += s.send(block)
                except (socket.timeout, BlockingIOError):
                    pass
                except OSError:
                    break
                try:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
                except socket.timeout:
                    pass
                except OSError:
                    break
            s.close()
            self.assertTrue(answer.startswith(b"HTTP/1.0 "), answer[:100])
            # What the server read stays near the limit; the rest sat in socket buffers.
            self.assertLess(sent, 50000000)
            self.assertTrue(post(server.port, b"ok").endswith(b"ok"))

    def test_descriptor_exhaustion_is_survived(self):
        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (48, 48))

        with EchoServer("--workers", "2", "--chunk-ms", "3000", "--read-deadline-ms", "3000",
                        preexec_fn=low_limit) as server:
            held = []
            for _ in range(80):
                try:
                    held.append(socket.create_connection(("127.0.0.1", server.port), timeout=0.3))
                except OSError:
                    pass
                if "Unknown error while trying to listen" in server.log():
                    break
            self.assertTrue(server.wait_for_log(
                "Unknown error while trying to listen for incoming connections", 15), server.log())
            for s in held:
                s.close()
            deadline = time.time() + 20
            answer = b""
            while time.time() < deadline and not answer.endswith(b"recovered"):
                try:
                    answer = post(server.port, b"recovered")
                except OSError:
                    time.sleep(0.2)
            self.assertTrue(answer.endswith(b"recovered"), answer)

    def test_stop_with_requests_in_flight(self):
        server = EchoServer("--workers", "3", "--chunk-ms", "5000")
        clients = []
        for _ in range(3):
            s = connect(server.port)
            s.sendall(b"POST / HTTP/1.0\r\nContent-Length: 100\r\n\r\npartial")
            clients.append(s)
        big = connect(server.port)
        big.sendall(b"GET /big?bytes=30000000 HTTP/1.0\r\nContent-Length: 0\r\n\r\n")
        clients.append(big)
        for _ in range(4):
            try:
                clients.append(connect(server.port, timeout=0.5))
            except OSError:
                pass
        time.sleep(0.3)
        start = time.time()
        rc = server.stop(20)
        self.assertEqual(rc, 0)
        self.assertLess(time.time() - start, 15)
        # Every connection ends: EOF or a reset, never a silent hang.
        for s in clients:
            s.settimeout(5)
            try:
                while s.recv(1 << 20):
                    pass
            except ConnectionResetError:
                pass
            except socket.timeout:
                self.fail("a connection stayed open after the server stopped")
            finally:
                s.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
