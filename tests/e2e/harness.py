"""The stand-in services and a player's machine, for running the built
program end to end.

The program and how to start it are parameters, so the same scenarios run a
native build or the Windows exe: ZELKORA_E2E_PROGRAM (and
ZELKORA_E2E_MANIFEST_PROGRAM, ZELKORA_E2E_PROXY_PROGRAM for the builds with a
manifest address and with a host name that only a proxy reaches), and
ZELKORA_E2E_RUNNER: empty for a native build; "wine" for the Windows exe under
Wine (ZELKORA_E2E_WINE: the command that runs a Windows program in the test
session's prefix; ZELKORA_E2E_STANDINS: the folder of the Windows stand-ins
and with_env.exe); anything else is a command put before the program.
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


class NativeRunner:
    """Starts a program of this host directly. The player's environment is the
    process's whole environment, and the program names a host path in
    Windows form by its separators alone (the POSIX platform layer)."""

    standins = STANDINS
    launcher = None  # standin.py's shell stand-in
    can_run_batch = False
    runs_windows_programs = False

    def __init__(self, prefix=()):
        self.prefix = list(prefix)

    def win(self, path):
        """A host path as the program names it."""
        return path.replace("/", "\\")

    def host(self, path):
        """A path that the program or a stand-in reported, as a host path."""
        return path

    def command(self, program, args, env, path_vars):
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "HOME", "SSL_CERT_FILE", "SSL_CERT_DIR"):
            if name in os.environ:
                env.setdefault(name, os.environ[name])
        return self.prefix + [program] + list(args), {k: v for k, v in env.items() if v is not None}

    def make_unstartable(self, path):
        os.chmod(path, 0o644)


class WineRunner:
    """Starts a Windows program under Wine. Wine names a host path by drive Z:
    and sets LOCALAPPDATA, USERPROFILE and the like from its own profile, so
    the player's environment is set inside Windows by with_env.exe, path
    variables in Wine's names; the Unix environment of Wine itself is only
    what Wine needs."""

    can_run_batch = True
    runs_windows_programs = True

    def __init__(self):
        self.wine = os.environ["ZELKORA_E2E_WINE"]
        self.standins = os.environ["ZELKORA_E2E_STANDINS"]
        self.launcher = os.path.join(self.standins, "prismlauncher.exe")
        self.with_env = os.path.join(self.standins, "with_env.exe")

    def win(self, path):
        if not os.path.isabs(path):
            # A relative folder of PATH stays relative, for Windows to resolve.
            return path.replace("/", "\\")
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def host(self, path):
        if path[:2].upper() == "Z:":
            return path[2:].replace("\\", "/")
        return path

    def command(self, program, args, env, path_vars):
        return self.windows_command(self.win(program), args, env, path_vars)

    def windows_command(self, program, args, env, path_vars):
        """`program` by its Windows name."""
        settings = []
        for name, value in sorted(env.items()):
            if value is None:
                settings.append(name)
                continue
            if name in path_vars and value:
                value = ";".join(self.win(p) for p in value.split(os.pathsep))
            settings.append(name + "=" + value)
        host_env = {k: os.environ[k] for k in ("PATH", "HOME", "WINEPREFIX", "WINEDEBUG")
                    if k in os.environ}
        host_env["LANG"] = "C.UTF-8"
        return [self.wine, self.with_env] + settings + ["--", program] + list(args), host_env

    def batch_command(self, path, env, path_vars):
        """Wine's command interpreter running a batch file."""
        return self.windows_command("C:\\windows\\system32\\cmd.exe", ["/c", self.win(path)], env,
                                    path_vars)

    def make_unstartable(self, path):
        # A whole image, so that step 1 keeps it, which Windows will not
        # start: the launcher stand-in marked as a DLL.
        with open(self.launcher, "rb") as f:
            image = bytearray(f.read())
        nt = int.from_bytes(image[0x3C:0x40], "little")
        flags = int.from_bytes(image[nt + 22:nt + 24], "little") | 0x2000  # IMAGE_FILE_DLL
        image[nt + 22:nt + 24] = flags.to_bytes(2, "little")
        with open(path, "wb") as f:
            f.write(bytes(image))


def runner_from_environment():
    name = os.environ.get("ZELKORA_E2E_RUNNER", "")
    if name == "wine":
        return WineRunner()
    return NativeRunner(shlex.split(name))


RUNNER = runner_from_environment()
win = RUNNER.win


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

    # Variables that hold host paths (PATH a list of them).
    PATH_VARS = {"PATH", "LOCALAPPDATA", "USERPROFILE", "STANDIN_DIR", "STANDIN_LAUNCH_LOG",
                 "STANDIN_DESKTOP"}

    def __init__(self, standins=("tasklist.exe", "taskkill.exe", "powershell.exe"), runner=RUNNER):
        self.runner = runner
        self.root = tempfile.mkdtemp(prefix="zelkora-machine-")
        self.local = self.mkdir("local")
        self.home = self.mkdir("home")
        self.desktop = self.mkdir("home", "Desktop")
        self.downloads = self.mkdir("downloads")
        self.bin = self.mkdir("bin")
        self.log = self.mkdir("standin-log")
        self.base = os.path.join(self.local, "BrambleHolt")
        for name in standins:
            shutil.copy2(os.path.join(runner.standins, name), os.path.join(self.bin, name))
        self.env = {
            "PATH": self.bin,
            "LOCALAPPDATA": self.local,
            "USERPROFILE": self.home,
            "STANDIN_DIR": self.log,
            "STANDIN_LAUNCH_LOG": os.path.join(self.log, "launch.log"),
            "LANG": "C.UTF-8",
        }

    def mkdir(self, *parts):
        path = os.path.join(self.root, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def path(self, *parts):
        return os.path.join(self.base, *parts)

    def download(self, program, name=None):
        """The program as the player saved it from the web."""
        target = os.path.join(self.downloads, name or os.path.basename(program))
        shutil.copy2(program, target)
        return target

    def run(self, program, args=(), stdin=b"", cwd=None, timeout=300, **env):
        """Runs the program with the machine's environment changed by `env`
        (None removes a variable); standard output is a pipe."""
        full_env = dict(self.env)
        full_env.update(env)
        argv, proc_env = self.runner.command(program, args, full_env, self.PATH_VARS)
        proc = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, env=proc_env,
                              cwd=cwd or self.downloads, timeout=timeout)
        return Run(proc.returncode, proc.stdout)

    def run_batch(self, path, cwd=None, timeout=300):
        """Runs a batch file with the machine's environment, through the
        Windows command interpreter."""
        argv, proc_env = self.runner.batch_command(path, dict(self.env), self.PATH_VARS)
        proc = subprocess.run(argv, input=b"", stdout=subprocess.PIPE, env=proc_env,
                              cwd=cwd or self.downloads, timeout=timeout)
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
                            cwd, args = self.runner.host(line[4:]), []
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
