"""wfsim with the demo site on a free loopback locator port, and nqcmd to read and steer it; for
the end-to-end tests of the server's parts that talk to the workflow installation."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from ports import free_port
from soaptest import binary

START_LIMIT_S = 30
# Starts on a port that another process took between its pick and wfsim's bind.
PORT_ATTEMPTS = 5
PORT_TAKEN = "Address already in use"
SERVING = "wfsim: serving "
CALL_LIMIT_MS = 10000
DOMAIN = "127.0.0.1"
# Hang guard of a freeze: every thread of a busy process takes the stop in time.
FREEZE_LIMIT_S = 30
STOPPED = "T"


def cpu_ticks(pid):
    """The processor time a process has used so far, in clock ticks; None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def thread_states(pid):
    """The state letter of each thread of a process, by thread id; threads that end meanwhile
    are left out. A process that is gone fails."""
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        raise AssertionError("process %d has ended" % pid) from None
    states = {}
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as stat:
                # The name in parentheses may hold spaces and ")": the state follows the last.
                states[tid] = stat.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            pass
    return states


def wait_threads(pid, done, what, limit_s):
    deadline = time.monotonic() + limit_s
    while True:
        states = thread_states(pid)
        # A thread started while the states were read would be missing from them.
        if states and done(states.values()) and states.keys() == thread_states(pid).keys():
            return
        if time.monotonic() > deadline:
            raise AssertionError("process %d: not every thread %s %d s after the signal: %s"
                                 % (pid, what, limit_s, states))
        time.sleep(0.01)


def freeze(pid, limit_s=FREEZE_LIMIT_S):
    """SIGSTOP, answered once every thread of the process is stopped. A stop signal stops a
    process only as each of its threads takes it: on a busy machine the others go on serving
    for a while."""
    os.kill(pid, signal.SIGSTOP)
    wait_threads(pid, lambda states: all(state == STOPPED for state in states), "stopped",
                 limit_s)


def thaw(pid, limit_s=FREEZE_LIMIT_S):
    """SIGCONT, answered once no thread of the process is stopped any more."""
    os.kill(pid, signal.SIGCONT)
    wait_threads(pid, lambda states: STOPPED not in states, "running again", limit_s)


class Wfsim:
    """wfsim --site site/demo --domain 127.0.0.1 on a free locator port; env() is the
    environment that points a server at it (NQ_SERVER, NQ_LOCATOR_PORT)."""

    def __init__(self, site=None, args=(), start_limit_s=START_LIMIT_S):
        """`args`: further wfsim options; `start_limit_s`: how long the start may go without
        using processor time."""
        source = os.environ.get("DOVEL_SOURCE_DIR", ".")
        self.site = site or os.path.join(source, "site", "demo")
        self.args = tuple(args)
        self.start_limit_s = start_limit_s
        self.folder = tempfile.mkdtemp(prefix="wfsim-e2e")
        self.log_path = os.path.join(self.folder, "wfsim.log")
        # A free port may still be taken by another process (one that chose it too) before
        # wfsim binds it: wfsim then ends at once and starts again elsewhere.
        for attempt in range(PORT_ATTEMPTS):
            self.port = free_port()
            if self.start():
                return
            taken = self.process.poll() is not None and PORT_TAKEN in self.log()[self.log_start:]
            if not taken or attempt + 1 == PORT_ATTEMPTS:
                self.fail()

    def launch(self):
        """Starts wfsim again on this object's site, data folder and locator port (after
        kill()); answers once it serves."""
        if not self.start():
            self.fail()

    def start(self):
        """True once this start of wfsim wrote its serving line (so the locator port is its own)
        and SimControl, its last service, is located; False when it ended or did not in time."""
        self.log_start = len(self.log()) if os.path.exists(self.log_path) else 0
        with open(self.log_path, "a") as log:
            self.process = subprocess.Popen(
                [binary("wfsim"), "--site", self.site,
                 "--locator-port", str(self.port), "--data", os.path.join(self.folder, "data"),
                 "--domain", DOMAIN, *self.args],
                stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + self.start_limit_s
        used = None
        while SERVING not in self.log()[self.log_start:] or not self.located("SimControl"):
            if self.process.poll() is not None or time.monotonic() > deadline:
                return False
            # The limit counts from its latest work, not from its launch: a large site seeds
            # for long on a busy machine, a stuck start uses no processor time.
            ticks = cpu_ticks(self.process.pid)
            if ticks is not None and ticks != used:
                used = ticks
                deadline = time.monotonic() + self.start_limit_s
            time.sleep(0.05)
        return True

    def fail(self):
        log = self.log()
        self.stop()
        raise RuntimeError("wfsim did not start:\n" + log)

    def freeze(self):
        """Stops every thread of wfsim (its connections stay open, nothing answers)."""
        freeze(self.process.pid)

    def thaw(self):
        thaw(self.process.pid)

    def kill(self):
        """The installation goes away at once (SIGKILL); launch() brings it back on the same
        folder and port."""
        self.process.kill()
        self.process.wait()

    def env(self):
        env = dict(os.environ)
        env["NQ_SERVER"] = DOMAIN
        env["NQ_LOCATOR_PORT"] = str(self.port)
        return env

    def nqcmd(self, *words, leak_check=True):
        """One call; answers nqcmd's JSON ({"answer": ...} or {"exception": ...}).
        `leak_check` False spares a sanitized nqcmd its exit-time leak scan, a good part of its
        cost, where a test drives the installation with many calls."""
        env = self.env()
        if not leak_check:
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        done = subprocess.run(
            [binary("nqcmd"), "--timeout", str(CALL_LIMIT_MS), "--json", *words],
            env=env, capture_output=True, text=True, timeout=CALL_LIMIT_MS / 1000 + 10)
        return json.loads(done.stdout) if done.stdout.strip() else {"exception": done.stderr}

    def located(self, service):
        answer = self.nqcmd("--port", str(self.port), "Locator", "Locate", service, "u16:0",
                            "u8:2")
        return "answer" in answer

    def dump(self):
        return self.nqcmd("SimControl", "Dump")["answer"]

    def sessions(self, application="Dovel"):
        return self.dump()["Sessions"].get(application, 0)

    def calls(self, service, method):
        return self.dump()["Calls"].get(service, {}).get(method, 0)

    def stop_service(self, name):
        assert self.nqcmd("SimControl", "StopService", name).get("answer") is True

    def start_service(self, name):
        assert self.nqcmd("SimControl", "StartService", name).get("answer") is True
        deadline = time.monotonic() + START_LIMIT_S
        while not self.located(name):
            assert time.monotonic() < deadline, "%s did not come back" % name

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def eventually(condition, limit_s=30):
    """Polls until the condition holds; a hang guard, not a timing assumption."""
    deadline = time.monotonic() + limit_s
    while True:
        if condition():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
