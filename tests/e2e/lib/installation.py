"""wfsim with the demo site and, against it, the server under test. By default that is
dovel-testhost with the options a suite asks for; with DOVEL_E2E_SERVER=dovelsrv it is the
program dovelsrv, set up through CFS to match (free SOAP port, open logins for --logon-open)."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from soaptest import START_LIMIT_S, ServerProcess, binary
from wfsimtest import PORT_ATTEMPTS, Wfsim, free_port

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("DOVEL_SOURCE_DIR", os.path.join(HERE, "..", "..", ".."))
DEMO_SITE = os.path.join(SOURCE, "site", "demo")
LOCALE = os.path.join(DEMO_SITE, "locale")
LOGON_SEED = os.path.join(HERE, "..", "server-core", "logon-seed.json")
SERVER = os.environ.get("DOVEL_E2E_SERVER", "dovel-testhost")
EXIT_LIMIT_S = 60
RUNNING = "Dovel Server is running"
BOOTED = "Loading done"
PORT_TAKEN = "Cannot accept SOAP connections on port %d"


def against_dovelsrv():
    return SERVER == "dovelsrv"


class Dovelsrv:
    """dovelsrv with its standard error in a file; started, not waited for. Without `log_path`
    the file is a temporary one of its own, removed once the process is stopped or killed (its
    text stays readable). .started is when the process was started (time.monotonic())."""

    def __init__(self, env, log_path=None):
        self.own_log = log_path is None
        if self.own_log:
            handle, log_path = tempfile.mkstemp(prefix="dovelsrv-err")
            os.close(handle)
        self.err_path = log_path
        self.kept_log = None
        self.last_line = ""
        try:
            with open(self.err_path, "w") as err:
                self.process = subprocess.Popen([binary("dovelsrv")], env=env,
                                                stdout=subprocess.DEVNULL, stderr=err)
            self.started = time.monotonic()
        except BaseException:
            self.remove_log()
            raise

    def stderr(self):
        if self.kept_log is not None:
            return self.kept_log
        with open(self.err_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def remove_log(self):
        """A log file of its own goes; what it held stays readable through stderr()."""
        if self.own_log and self.kept_log is None:
            try:
                self.kept_log = self.stderr()
                os.remove(self.err_path)
            except FileNotFoundError:
                self.kept_log = self.kept_log or ""

    log_text = stderr

    def running(self):
        return RUNNING in self.stderr()

    def wait_running(self, line=RUNNING):
        """True once it wrote `line`; False when it ended or did not in time."""
        deadline = time.monotonic() + START_LIMIT_S * 3
        while time.monotonic() < deadline:
            if line in self.stderr():
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def wait(self):
        try:
            return self.process.wait(timeout=EXIT_LIMIT_S)
        except subprocess.TimeoutExpired:
            self.kill()
            raise

    def ended_within(self, limit_s, since):
        """Its exit code once it has ended within `limit_s` of `since` (time.monotonic()); None
        when it still runs then."""
        try:
            return self.process.wait(timeout=max(0.0, limit_s - (time.monotonic() - since)))
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        """Ends it at once if it still runs; its own log file goes."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.remove_log()

    def control(self, **command):
        raise unittest.SkipTest("dovelsrv has no test control socket (%s)" % command.get("cmd"))

    def stop(self):
        """SIGTERM, the orderly stop; answers the exit code; its own log file goes. Idempotent."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.wait()
        self.remove_log()
        return self.process.returncode


def generated_site(folder, tasks):
    """A copy of the demo site in `folder` whose only tasks are `tasks` finished ones; wfsim
    needs --max-tasks of at least that many."""
    site = os.path.join(folder, "site")
    shutil.copytree(DEMO_SITE, site)
    path = os.path.join(site, "tasks.json")
    with open(path) as f:
        content = json.load(f)
    content["Tasks"] = [{"Ticket": "Preflight/Standard PDF", "State": "finished",
                         "Count": tasks, "Age": 60}]
    with open(path, "w") as f:
        json.dump(content, f)
    return site


def site_with_server_settings(settings, prefix="dovelsrv-site"):
    """A copy of the demo site in a new temporary folder whose server tree holds `settings`
    (name: value as cfs.json writes it, {"$uint32": 2}); answers (folder, site)."""
    folder = tempfile.mkdtemp(prefix=prefix)
    site = os.path.join(folder, "site")
    shutil.copytree(DEMO_SITE, site)
    path = os.path.join(site, "cfs.json")
    with open(path, encoding="utf-8") as cfs:
        tree = json.load(cfs)
    tree["Tree"]["Resources"]["Dovel"]["Server"].update(settings)
    with open(path, "w", encoding="utf-8") as cfs:
        json.dump(tree, cfs, indent=2)
    return folder, site


def start_still_installation(case, settings, prefix):
    """For a test class: wfsim on a copy of the demo site whose server tree holds `settings`,
    its clock stopped so that the tasks stay where they are, and dovelsrv against it. Sets
    case.wfsim, case.server and case.port; class cleanups remove them, also when the set-up
    fails."""
    folder, site = site_with_server_settings(settings, prefix)
    case.addClassCleanup(shutil.rmtree, folder, True)
    case.wfsim = Wfsim(site)
    case.addClassCleanup(case.wfsim.stop)
    case.server = start_dovelsrv(case.wfsim)
    case.addClassCleanup(case.server.kill)
    case.port = case.server.port
    assert "answer" in case.wfsim.nqcmd("SimControl", "SetClockRate", "f64:0")


def server_env(wfsim):
    env = wfsim.env()
    env["NQ_DAT_LOCALE"] = LOCALE
    return env


def set_config(wfsim, key, value):
    """One setting of dovelsrv in the wfsim's CFS."""
    answer = wfsim.nqcmd("CFS", "SetAt", "Resources/Dovel/Server/" + key, value)
    if "answer" not in answer:
        raise RuntimeError("CFS SetAt %s failed: %s" % (key, answer))


def launch_dovelsrv(wfsim, settle, env=None, log_path=None):
    """dovelsrv on a free SOAP port of the wfsim's CFS, with .port, answered once settle(server)
    returns (it waits until the start came as far as the caller needs, or ended). Another
    process may still take the free port before dovelsrv binds it: a start that ended for that
    is made again on a new port, up to PORT_ATTEMPTS in all."""
    for attempt in range(PORT_ATTEMPTS):
        port = free_port()
        set_config(wfsim, "Port", "u16:%d" % port)
        server = Dovelsrv(env or server_env(wfsim), log_path)
        server.port = port
        settle(server)
        taken = server.process.poll() is not None and PORT_TAKEN % port in server.stderr()
        if not taken or attempt + 1 == PORT_ATTEMPTS:
            return server
        server.kill()


def start_dovelsrv(wfsim, open_logon=False, log_path=None, debug_level=None):
    """dovelsrv on a free SOAP port of the wfsim's CFS ("DebugLevel" too when given); answers it
    running with its database loaded, with .port."""
    set_config(wfsim, "RequireAuthentication", "bool:%s" % ("false" if open_logon else "true"))
    if debug_level is not None:
        set_config(wfsim, "DebugLevel", "i32:%d" % debug_level)
    server = launch_dovelsrv(wfsim, lambda s: s.wait_running() and s.wait_running(BOOTED),
                             log_path=log_path)
    if server.process.poll() is not None or BOOTED not in server.stderr():
        server.kill()
        raise RuntimeError("dovelsrv did not start:\n" + server.stderr())
    return server


class Installation:
    """wfsim, then the server under test. `args` are dovel-testhost's options ("--logon",
    "--logon-open", "--database", "--site DIR"); dovelsrv serves the demo site only. `site` is
    the folder wfsim serves (default: the demo site). dovelsrv logs at its configured
    "DebugLevel" only: `debug_level` sets it (the test host logs every level)."""

    def __init__(self, args=("--logon",), seed=LOGON_SEED, prefix="dovelhost", site=None,
                 debug_level=None):
        open_logon = "--logon-open" in args
        if against_dovelsrv() and "--site" in args:
            site = args[args.index("--site") + 1]
            if os.path.realpath(site) != os.path.realpath(DEMO_SITE):
                raise unittest.SkipTest("dovelsrv serves the installation's own (demo) site")
        self.wfsim = Wfsim(site)
        log_path = os.path.join(self.wfsim.folder, "host.log")
        try:
            if against_dovelsrv():
                self.host = start_dovelsrv(self.wfsim, open_logon, log_path, debug_level)
            else:
                self.host = ServerProcess(seed, args=tuple(args), prefix=prefix,
                                          program="dovel-testhost", env=server_env(self.wfsim),
                                          log_path=log_path)
        except BaseException:
            self.wfsim.stop()
            raise
        self.port = self.host.port

    def log(self):
        return self.host.log_text()

    def stop(self):
        """Stops the server, then wfsim; answers the server's exit code."""
        try:
            return self.host.stop()
        finally:
            self.wfsim.stop()


def benchmark_out(argv):
    """The file a load script writes its figures to, named as Google Benchmark programs take it
    (--benchmark_out=FILE); None without one."""
    for arg in argv[1:]:
        if arg.startswith("--benchmark_out="):
            return arg.split("=", 1)[1]
    return None


def programs_missing(name, bin_dir):
    """Whether wfsim or the server is not built in bin_dir; the load script `name` then says
    that it is skipped."""
    missing = [path for path in (os.path.join(bin_dir, program) for program in ("wfsim", SERVER))
               if not os.path.exists(path)]
    if missing:
        print("%s: %s missing; skipped" % (name, ", ".join(missing)))
    return bool(missing)
