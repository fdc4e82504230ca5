"""Starts soap-testserver on a free loopback port with a seed and a control socket."""
import json
import os
import re
import socket
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
START_LIMIT_S = 20
CONTROL_LIMIT_S = 15


class TestServer:
    def __init__(self, seed=os.path.join(HERE, "seed.json"), args=()):
        binary = os.path.join(os.environ.get("DOVEL_BIN", "build/bin"), "soap-testserver")
        self.folder = tempfile.mkdtemp(prefix="soapjobs")
        self.control_path = os.path.join(self.folder, "control")
        self.process = subprocess.Popen(
            [binary, "--port", "0", "--seed", seed, "--control", self.control_path, *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + START_LIMIT_S
        self.port = None
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                self.port = int(found.group(1))
                break
        if self.port is None:
            self.stop()
            raise RuntimeError("soap-testserver did not start: " + self.process.stderr.read())
        self.control_socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.control_socket.settimeout(CONTROL_LIMIT_S)
        self.control_socket.connect(self.control_path)
        self.control_file = self.control_socket.makefile("rw")

    def control(self, **command):
        self.control_file.write(json.dumps(command) + "\n")
        self.control_file.flush()
        return json.loads(self.control_file.readline())

    def stop(self):
        if getattr(self, "control_socket", None):
            self.control_socket.close()
            self.control_socket = None
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=CONTROL_LIMIT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode
