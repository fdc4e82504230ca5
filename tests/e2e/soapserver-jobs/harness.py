"""Starts soap-testserver on a free loopback port with a seed and a control socket."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

from soaptest import ServerProcess  # noqa: E402

CONTROL_LIMIT_S = 15


class TestServer(ServerProcess):
    def __init__(self, seed=os.path.join(HERE, "seed.json"), args=()):
        super().__init__(seed, "soapjobs", args, CONTROL_LIMIT_S)

    def abandon(self):
        self.stop()

    def control(self, **command):
        return self.send_control(command)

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
