"""The stand-in services and a player's machine, for running the built
program end to end.

The program and how to start it are parameters, so the same scenarios run a
native build or the Windows exe: ZELKORA_E2E_PROGRAM (and
ZELKORA_E2E_MANIFEST_PROGRAM, ZELKORA_E2E_PROXY_PROGRAM for the builds with a
manifest address and with a host name that only a proxy reaches), and
ZELKORA_E2E_RUNNER, a command put before the program (for example "wine").
"""
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STANDINS = os.path.join(HERE, "..", "support", "standins")
PORT = int(os.environ.get("ZELKORA_E2E_PORT", "47831"))


class Services:
    """tests/e2e/standin.py on the fixed port, stopped by stop() or `with`."""

    def __init__(self, program=None, launcher=None, port=PORT, filler_mib=0):
        self.state = tempfile.mkdtemp(prefix="zelkora-standin-")
        self.port = port
        cmd = [sys.executable, os.path.join(HERE, "standin.py"), "--state", self.state,
               "--port", str(port)]
        if program:
            cmd += ["--program", program]
        if launcher:
            cmd += ["--launcher", launcher]
        if filler_mib:
            cmd += ["--filler", str(filler_mib)]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        ready = os.path.join(self.state, "ready")
        deadline = time.time() + 90
        while not os.path.exists(ready):
            if self.proc.poll() is not None:
                raise RuntimeError("stand-in services failed: " + self.proc.stderr.read().decode())
            if time.time() > deadline:
                raise RuntimeError("stand-in services did not start")
            time.sleep(0.02)

    def base(self):
        return "http://127.0.0.1:%d" % self.port

    def control(self, **values):
        """Replaces what the services answer differently (see standin.py)."""
        path = os.path.join(self.state, "control.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(values, f)
        os.replace(path + ".tmp", path)

    def requests(self):
        try:
            with open(os.path.join(self.state, "requests.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def paths(self):
        return [r["path"] for r in self.requests()]

    def clear_log(self):
        try:
            os.remove(os.path.join(self.state, "requests.jsonl"))
        except FileNotFoundError:
            pass

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        shutil.rmtree(self.state, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Run:
    def __init__(self, status, out):
        self.status = status
        self.out = out

    @property
    def text(self):
        return self.out.decode("utf-8")


class Machine:
    """A player's machine in a temporary folder: local application data,
    a user profile with a desktop, a downloads folder, and a PATH that holds
    only the chosen stand-ins for the Windows tools."""

    def __init__(self, standins=("tasklist.exe", "taskkill.exe", "powershell.exe")):
        self.root = tempfile.mkdtemp(prefix="zelkora-machine-")
        self.local = self.mkdir("local")
        self.home = self.mkdir("home")
        self.desktop = self.mkdir("home", "Desktop")
        self.downloads = self.mkdir("downloads")
        self.bin = self.mkdir("bin")
        self.log = self.mkdir("standin-log")
        self.base = os.path.join(self.local, "BrambleHolt")
        for name in standins:
            shutil.copy2(os.path.join(STANDINS, name), os.path.join(self.bin, name))
        self.env = {
            "PATH": self.bin,
            "LOCALAPPDATA": self.local,
            "USERPROFILE": self.home,
            "STANDIN_DIR": self.log,
            "STANDIN_LAUNCH_LOG": os.path.join(self.log, "launch.log"),
            "LANG": "C.UTF-8",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "WINEPREFIX", "WINEDEBUG", "HOME",
                     "SSL_CERT_FILE", "SSL_CERT_DIR"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def mkdir(self, *parts):
        path = os.path.join(self.root, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def path(self, *parts):
        return os.path.join(self.base, *parts)

    def download(self, program, name="ZELKORA-Setup"):
        """The program as the player saved it from the web."""
        target = os.path.join(self.downloads, name)
        shutil.copy2(program, target)
        return target

    def run(self, program, args=(), stdin=b"", cwd=None, timeout=300, **env):
        full_env = dict(self.env)
        for k, v in env.items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
        runner = shlex.split(os.environ.get("ZELKORA_E2E_RUNNER", ""))
        proc = subprocess.run(runner + [program] + list(args), input=stdin,
                              stdout=subprocess.PIPE, env=full_env, cwd=cwd or self.downloads,
                              timeout=timeout)
        return Run(proc.returncode, proc.stdout)

    def launches(self, expect=1, wait=10):
        """How the launcher stand-in was started: [(cwd, [args])]. Waits a
        little for `expect` starts, since nobody waits for the launcher."""
        log = self.env["STANDIN_LAUNCH_LOG"]
        deadline = time.time() + wait
        while True:
            starts = []
            if os.path.exists(log):
                with open(log, encoding="utf-8") as f:
                    cwd, args = None, []
                    for line in f.read().splitlines():
                        if line.startswith("cwd="):
                            cwd, args = line[4:], []
                        elif line.startswith("arg="):
                            args.append(line[4:])
                        elif line == "end":
                            starts.append((cwd, args))
            if len(starts) >= expect or time.time() > deadline:
                return starts
            time.sleep(0.05)

    def calls(self, tool):
        """The argument lists a stand-in tool was started with."""
        try:
            with open(os.path.join(self.log, tool + ".log"), encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def read(self, *parts):
        with open(os.path.join(*parts), "rb") as f:
            return f.read()

    def tree(self, top=None):
        top = top or self.root
        out = []
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                out.append(os.path.relpath(os.path.join(dirpath, name), top))
        return out

    def cleanup(self):
        for dirpath, dirnames, filenames in os.walk(self.root):
            for name in dirnames + filenames:
                try:
                    os.chmod(os.path.join(dirpath, name), 0o755)
                except OSError:
                    pass
        shutil.rmtree(self.root, ignore_errors=True)
