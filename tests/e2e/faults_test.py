"""Faults met through the built program: a disk that fills up during each kind
of write, answers that break off or arrive garbled, a first run killed at a
random moment, and the order of flushes and renames that a power cut needs.

The faults are made on this host (tmpfs mounts, signals, the POSIX error
texts), so the suite runs the native build only. The disk cases mount small
tmpfs file systems and need root; they are skipped elsewhere. The killed runs
take ZELKORA_FAULTS_KILLS runs (default 25) within ZELKORA_FAULTS_KILL_SECONDS
(default 150); ZELKORA_FAULTS_SEED repeats a sequence of kill moments.
"""
import gzip
import http.server
import os
import random
import re
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import unittest

import standin
from console_lines import (BANNER, CHECKING, DOWNLOADING, FIRST_RUN, INSTALLED, LOOK_WARNING,
                           MOD_WARNING, PROMPT, REPLACING, STEP2, STEP3, STEP4)
from harness import PORT, Machine, NativeRunner, Services, win

if os.environ.get("ZELKORA_E2E_RUNNER"):
    raise unittest.SkipTest("faults are made for the native build only")

PROGRAM = os.environ["ZELKORA_E2E_PROGRAM"]

NO_SPACE = ": No space left on device"

ASSET = "/download/" + standin.PRISM_ASSET
FABRIC = "/fabric/" + standin.FABRIC_JAR
MOD = "/download/brambleholt-ui.jar"
PAGE = 4096


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def player_lines(size):
    """Settings lines of the launcher's and the player's own, `size` bytes."""
    lines, n = [], 0
    while sum(map(len, lines)) < size:
        lines.append(b"Player.Setting.%05d=%s\n" % (n, b"v" * 40))
        n += 1
    return b"".join(lines)


def with_value(data, line, changed):
    """`data` with one of the program's own settings lines changed, as the
    launcher or the player would change it: a run writes it back, while a
    file that already holds what the run would write is left alone."""
    assert line in data, line
    return data.replace(line, changed)


def settings_write_failed(target):
    """A later run's console when a write of the game-settings step fails."""
    return (BANNER + CHECKING + INSTALLED + STEP2 + "\n오류: write " + win(target) + NO_SPACE +
            "\n" + PROMPT)


def appearance_write_failed(target):
    """A later run's console when a write of the appearance pack fails."""
    return (BANNER + CHECKING + INSTALLED + STEP2 + LOOK_WARNING + "write " + win(target) +
            NO_SPACE + "\n" + STEP3 + STEP4)


class Tmpfs:
    """A tmpfs of `size` bytes mounted on `path`, filled on demand."""

    def __init__(self, path, size):
        os.makedirs(path, exist_ok=True)
        self.path = path
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.mounted = result.returncode == 0

    def fill(self, leave):
        """Takes all free space but `leave` bytes (whole pages)."""
        st = os.statvfs(self.path)
        free = st.f_bavail * st.f_frsize
        with open(os.path.join(self.path, "filler"), "ab") as f:
            f.write(b"\0" * (free - leave))
        st = os.statvfs(self.path)
        assert st.f_bavail * st.f_frsize == leave, (st.f_bavail * st.f_frsize, leave)

    def unmount(self):
        if not self.mounted:
            return
        for _ in range(50):
            if subprocess.run(["umount", self.path], stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.1)  # the launcher stand-in may still run in the folder
        subprocess.run(["umount", "-l", self.path], check=True)


def files_under_paths(top):
    """The paths of every file beneath `top`."""
    return [os.path.join(dirpath, name) for dirpath, _, names in os.walk(top) for name in names]


def files_under(top):
    """{relative path: (mode, content)} of every file beneath `top`."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, top)] = (stat.S_IMODE(os.lstat(path).st_mode), f.read())
    return out


class DiskFull(unittest.TestCase):
    """Each kind of write meets a full disk: the old file stays whole, the
    error shown is that write's, and no temporary file is left."""

    def setUp(self):
        self.services = Services(program=PROGRAM)
        self.addCleanup(self.services.stop)
        self.machine = Machine()
        self.addCleanup(self.machine.cleanup)
        self.download = self.machine.download(PROGRAM)

    def mount(self, path, size):
        fs = Tmpfs(path, size)
        if not fs.mounted:
            self.skipTest("cannot mount a tmpfs here (needs root)")
        self.addCleanup(fs.unmount)
        return fs

    def first_run(self):
        run = self.machine.run(self.download)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        self.machine.launches(1)

    def installed(self):
        return self.machine.path("BrambleHolt.exe")

    def later_run(self, fs, target, old, leave, program=None):
        """Puts `old` at `target`, fills `fs` to `leave` bytes, runs the
        program; checks the old file and that no file came or went."""
        m = self.machine
        if old is None:
            old = m.read(target)
        else:
            write(target, old)
        fs.fill(leave)
        before = sorted(files_under(fs.path))
        run = m.run(program or self.installed(), cwd=m.root)
        self.assertEqual(m.read(target), old, "the old file did not stay whole")
        self.assertEqual(sorted(files_under(fs.path)), before, "a file was left or lost")
        return run

    def test_instance_settings(self):
        m = self.machine
        fs = self.mount(m.local, 64 << 20)
        self.first_run()
        target = m.path("instances", "BrambleHolt", "instance.cfg")
        old = (with_value(m.read(target), b"JoinServerOnLaunch=true\n",
                          b"JoinServerOnLaunch=false\n") + player_lines(40 << 10))
        run = self.later_run(fs, target, old, leave=4 * PAGE)
        self.assertEqual((run.status, run.text), (1, settings_write_failed(target)))

    def test_launcher_settings(self):
        m = self.machine
        fs = self.mount(m.local, 64 << 20)
        self.first_run()
        target = m.path("prismlauncher.cfg")
        old = (with_value(m.read(target), b"Language=ko\n", b"Language=en_US\n") +
               player_lines(64 << 10))
        # Room for each appearance file in turn, not for the settings.
        run = self.later_run(fs, target, old, leave=8 * PAGE)
        self.assertEqual((run.status, run.text), (0, appearance_write_failed(target)))

    def test_appearance_file(self):
        m = self.machine
        fs = self.mount(m.local, 64 << 20)
        self.first_run()
        target = m.path("catpacks", "brambleholt", "bramble.png")
        self.assertGreater(os.path.getsize(target), 3 * PAGE)
        old = b"the picture of an earlier version\n" * 1000
        run = self.later_run(fs, target, old, leave=3 * PAGE)
        self.assertEqual((run.status, run.text), (0, appearance_write_failed(target)))

    def test_instance_file(self):
        m = self.machine
        game = m.path("instances", "BrambleHolt", "minecraft")
        fs = self.mount(game, 1 << 20)
        self.first_run()
        target = os.path.join(game, "servers.dat")
        old = b"\x0a\x00\x00 the player's own server list" * 100
        run = self.later_run(fs, target, old, leave=0)
        self.assertEqual((run.status, run.text), (1, settings_write_failed(target)))

    def test_download(self):
        m = self.machine
        fs = self.mount(m.local, 64 << 20)
        old = os.urandom(64 << 10)
        new = os.path.join(m.root, "new.jar")
        write(new, os.urandom(64 << 10))
        write(os.path.join(m.root, "old.jar"), old)
        self.services.control(routes={MOD: {"body_file": os.path.join(m.root, "old.jar")}})
        self.first_run()
        self.services.control(routes={MOD: {"body_file": new}})
        target = m.path("instances", "BrambleHolt", "minecraft", "mods", "brambleholt-ui.jar")
        self.assertEqual(m.read(target), old)
        run = self.later_run(fs, target, None, leave=8 * PAGE)
        self.assertEqual((run.status, run.text),
                         (0, BANNER + CHECKING + INSTALLED + STEP2 + STEP3 + MOD_WARNING + "     write " +
                          win(target) + NO_SPACE + "\n" + STEP4))

    def test_program_copy(self):
        m = self.machine
        fs = self.mount(m.local, 64 << 20)
        self.first_run()
        # The player starts the downloaded program again: it copies itself
        # over the installed copy, which fails silently.
        old = b"an installed copy of an earlier version\n" * 1000
        run = self.later_run(fs, self.installed(), old, leave=256 * PAGE, program=self.download)
        self.assertEqual((run.status, run.text), (0, BANNER + INSTALLED + STEP2 + STEP3 + STEP4))

    def test_program_update(self):
        m = self.machine
        fs = self.mount(m.local, 64 << 20)
        self.first_run()
        new_build = os.path.join(m.root, "new-build")
        write(new_build, m.read(PROGRAM) + b"\0newer build\0" * 1000)
        self.services.control(program=new_build)
        # The new build cannot be written beside the installed copy: the run
        # goes on with the installed one.
        run = self.later_run(fs, self.installed(), None, leave=256 * PAGE)
        self.assertEqual(m.read(self.installed()), m.read(PROGRAM))
        self.assertEqual((run.status, run.text),
                         (0, BANNER + CHECKING + REPLACING + INSTALLED + STEP2 + STEP3 + STEP4))


class FaultHandler(standin.Handler):
    """The stand-in services, with chosen answers broken: "cut" ends the
    connection halfway through the body, "short" announces more than it
    sends, the "gzip-..." faults send a broken gzip stream."""

    def do_GET(self):
        fault = self.server.faults.get(self.path)
        if fault is None:
            return super().do_GET()
        status, ctype, body = self.server.state.default_body(
            self.path, {}, "http://" + self.headers.get("Host", ""))
        length = len(body)
        encoded = False
        if fault == "cut":
            body = body[: len(body) // 2]
        elif fault == "short":
            length = len(body) + 1000
        else:
            packed = bytearray(gzip.compress(body))
            if fault == "gzip-corrupt":
                for i in range(12, len(packed) - 8, 7):
                    packed[i] ^= 0x5A
            elif fault == "gzip-checksum":
                packed[-8] ^= 0xFF
            elif fault == "gzip-truncated":
                del packed[len(packed) // 2:]
            body, length, encoded = bytes(packed), len(packed), True
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        if encoded:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True


class FaultServices:
    """The stand-in services in this process, on the same fixed port."""

    def __init__(self, faults):
        self.state_dir = tempfile.mkdtemp(prefix="zelkora-faults-")
        # Another run on this machine may still hold the fixed port for a while.
        deadline = time.time() + 60
        while True:
            try:
                self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), FaultHandler)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        self.server.daemon_threads = True
        self.server.state = standin.State(self.state_dir, standin.SHELL_LAUNCHER, PROGRAM, 0)
        self.server.faults = faults
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def base(self):
        return "http://127.0.0.1:%d" % PORT

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        subprocess.run(["rm", "-rf", self.state_dir])


class BrokenAnswers(unittest.TestCase):
    """A download that breaks off or arrives garbled is an error, and nothing
    of it is written."""

    # The download, the driver's words before the error, and the files that
    # must not exist afterwards (relative to the base directory).
    DOWNLOADS = [
        (ASSET, "런처 설치 실패: ", DOWNLOADING, ["prismlauncher.exe", "qt.conf", "portable.txt"]),
        (FABRIC, "Fabric API 설치 실패: ", DOWNLOADING + STEP2 + STEP3,
         ["instances/BrambleHolt/minecraft/mods/" + standin.FABRIC_JAR]),
        (MOD, "모드 설치 실패: ", DOWNLOADING + STEP2 + STEP3,
         ["instances/BrambleHolt/minecraft/mods/brambleholt-ui.jar"]),
    ]
    FAULTS = ["cut", "short", "gzip-corrupt", "gzip-checksum", "gzip-truncated"]

    def test_broken_downloads(self):
        for path, words, progress, absent in self.DOWNLOADS:
            for fault in self.FAULTS:
                with self.subTest(path=path, fault=fault):
                    services = FaultServices({path: fault})
                    machine = Machine()
                    try:
                        run = machine.run(machine.download(PROGRAM))
                        text = run.text
                        prefix = (BANNER + progress + "\n오류: " + words + "Get \"" +
                                  services.base() + path + "\": ")
                        self.assertEqual(run.status, 1, text)
                        self.assertTrue(text.startswith(prefix), text)
                        self.assertTrue(text.endswith("\n" + PROMPT), text)
                        cause = text[len(prefix):-len("\n" + PROMPT)]
                        self.assertNotIn("\n", cause)
                        if fault.startswith("gzip"):
                            self.assertTrue(cause.startswith("gzip: "), cause)
                        else:
                            self.assertNotEqual(cause, "")
                        for name in absent:
                            self.assertFalse(os.path.exists(machine.path(name)), name)
                        stray = [p for p in machine.tree(machine.base)
                                 if os.path.basename(p).startswith(os.path.basename(path))]
                        self.assertEqual(stray, [])
                    finally:
                        machine.cleanup()
                        services.stop()


class BrokenDigestFacility(unittest.TestCase):
    """OpenSSL without its digests (a configuration that loads only the null
    provider): the check of a published digest fails with OpenSSL's own
    error, not as a mismatch, and nothing that was to be checked is kept."""

    CONFIG = ("openssl_conf = openssl_init\n[openssl_init]\nproviders = providers\n"
              "[providers]\nnull = null\n[null]\nactivate = 1\n")

    def setUp(self):
        self.services = Services(program=PROGRAM)
        self.addCleanup(self.services.stop)
        self.machine = Machine()
        self.addCleanup(self.machine.cleanup)
        self.config = os.path.join(self.machine.root, "openssl.cnf")
        write(self.config, self.CONFIG.encode())

    def run_without_digests(self):
        m = self.machine
        run = m.run(m.download(PROGRAM), OPENSSL_CONF=self.config)
        self.assertEqual(run.status, 1, run.text)
        self.assertTrue(run.text.endswith("\n" + PROMPT), run.text)
        return run.text

    def test_launcher_archive(self):
        text = self.run_without_digests()
        self.assertTrue(text.startswith(BANNER + DOWNLOADING + "\n오류: 런처 설치 실패: SHA256 계산 실패: "
                                        "EVP_DigestInit_ex: error:"), text)
        self.assertEqual([n for n in self.machine.tree(self.machine.base)
                          if not n.startswith("BrambleHolt.exe")], [])

    def test_fabric_api_jar(self):
        self.services.control(prism_digest=None)
        text = self.run_without_digests()
        self.assertTrue(text.startswith(BANNER + DOWNLOADING + STEP2 + STEP3 +
                                        "\n오류: Fabric API 설치 실패: SHA1 계산 실패: "
                                        "EVP_DigestInit_ex: error:"), text)
        self.assertFalse(os.path.exists(self.machine.path(
            "instances", "BrambleHolt", "minecraft", "mods", standin.FABRIC_JAR)))


class PowerCut(unittest.TestCase):
    """A power cut can keep a rename and lose data still in the cache: every
    file written whole has its data synced before it replaces the old one,
    and its folder after. Shown by tracing a first run's calls with strace
    (Debian's strace)."""

    CALLS = "trace=fsync,fdatasync,syncfs,rename,renameat,renameat2"
    SYNC = re.compile(r'^(\d+) +f(?:data)?sync\(\d+<(.+)>\) += 0$')
    # One sync of the file system that holds a folder: every file in it.
    SYNCFS = re.compile(r'^(\d+) +syncfs\(\d+<(.+)>\) += 0$')
    RENAME = re.compile(r'^(\d+) +rename(?:at2?)?\((?:\w+<[^>]*>, )?"([^"]+)", '
                        r'(?:\w+<[^>]*>, )?"([^"]+)"')

    def test_data_and_folder_synced_around_each_rename(self):
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("needs strace")
        trace = tempfile.NamedTemporaryFile(prefix="zelkora-trace-", delete=False)
        trace.close()
        self.addCleanup(os.remove, trace.name)
        services = Services(program=PROGRAM)
        self.addCleanup(services.stop)
        machine = Machine(runner=NativeRunner([strace, "-f", "-y", "-qq", "-o", trace.name,
                                               "-e", self.CALLS]))
        self.addCleanup(machine.cleanup)
        # LeakSanitizer cannot work under a tracer; a sanitizer build runs without it.
        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        run = machine.run(machine.download(PROGRAM), ASAN_OPTIONS=options)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))

        synced = set()  # (pid, path) synced since the last rename of that path
        pending = {}    # folder -> pid, renamed into and not synced since
        replaced = []
        ever_synced = set()
        fs_synced = set()  # (pid, folder) whose file system was synced since the last rename
        before_launcher = None  # paths synced before the launcher took its name

        def covered(pid, path):
            return any(p == pid and path.startswith(folder + "/") for p, folder in fs_synced)
        with open(trace.name, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                sync = self.SYNC.match(line)
                if sync:
                    synced.add((sync[1], sync[2]))
                    ever_synced.add(sync[2])
                    pending.pop(sync[2], None)
                    continue
                syncfs = self.SYNCFS.match(line)
                if syncfs:
                    fs_synced.add((syncfs[1], syncfs[2]))
                    pending.pop(syncfs[2], None)
                    continue
                rename = self.RENAME.match(line)
                # The launcher's exe takes its name from a ".part" file.
                if rename and rename[2].endswith((".tmp", ".part")) and line.endswith("= 0"):
                    pid, temp, target = rename[1], rename[2], rename[3]
                    self.assertTrue((pid, temp) in synced or covered(pid, temp),
                                    "renamed before its data was synced: " + target)
                    synced.discard((pid, temp))
                    pending[os.path.dirname(target)] = pid
                    replaced.append(os.path.basename(target))
                    if os.path.basename(target) == "prismlauncher.exe":
                        before_launcher = {path for path in files_under_paths(machine.base)
                                           if path in ever_synced or covered(pid, path)}
                    fs_synced = {(p, folder) for p, folder in fs_synced if p != pid}
        self.assertEqual(pending, {}, "folders not synced after a rename")
        # Every other file of the launcher's archive is on the disk before the
        # launcher takes its name: a power cut never leaves it beside zeros.
        for rel in ("qt.conf", "portable.txt", "jars/NewLaunch.jar", "platforms/qwindows.dll"):
            self.assertIn(machine.path(rel), before_launcher, rel)
        for name in ("BrambleHolt.exe", "prismlauncher.exe", "instance.cfg", "prismlauncher.cfg",
                     "mmc-pack.json",
                     "servers.dat", standin.FABRIC_JAR, "brambleholt-ui.jar", "BrambleHolt.ico"):
            self.assertIn(name, replaced)


class KilledReinstall(unittest.TestCase):
    """A reinstall killed in the middle of its unpack (the player closed the
    window) leaves no launcher that looks whole beside a mix of old and new
    files: the next start installs it again and heals."""

    def test_killed_in_the_middle_of_the_unpack(self):
        services = Services(program=PROGRAM, filler_mib=32)
        self.addCleanup(services.stop)
        m = Machine()
        self.addCleanup(m.cleanup)
        program = m.download(PROGRAM)
        run = m.run(program)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        whole = files_under(m.base)
        # An antivirus program took a listed file: the next start reinstalls.
        os.remove(m.path("qt.conf"))
        started = time.time_ns()
        argv, env = m.runner.command(program, (), dict(m.env), m.PATH_VARS)
        proc = subprocess.Popen(argv, env=env, cwd=m.downloads, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        def rewritten(path):
            try:
                return os.stat(path).st_mtime_ns >= started
            except FileNotFoundError:
                return False

        # The earlier install's files go first, then the new ones come.
        filler = m.path("lib", "filler-008.dll")
        deadline = time.time() + 120
        while not rewritten(filler) and proc.poll() is None:
            self.assertLess(time.time(), deadline)
            time.sleep(0.005)
        proc.kill()
        proc.wait()
        self.assertEqual(proc.returncode, -9, "the reinstall ended before it could be killed")
        self.assertFalse(os.path.exists(m.path("prismlauncher.exe")),
                         "the old launcher stayed beside a mix of old and new files")
        # The list says that a reinstall was cut off, never that there is none.
        with open(m.path("zelkora-launcher-files.txt"), "rb") as f:
            self.assertEqual(f.read().split(b"\n")[:2], [b"build MSVC", b"* installing"])

        run = m.run(program)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        got = files_under(m.base)
        for rel in whole:
            self.assertEqual(got.get(rel), whole[rel], rel)
        self.assertEqual(m.launches(2)[-1], (m.base, ["--launch", "BrambleHolt"]))


class KilledFirstRun(unittest.TestCase):
    """A first run killed at any moment: the next run completes and leaves the
    same files as a run that was never interrupted."""

    def snapshot(self, machine):
        """Files of the base directory and the desktop, with the machine's own
        folder name taken out of their contents."""
        name = os.path.basename(machine.root).encode()
        out = {}
        for top in (machine.local, machine.desktop):
            for rel, (mode, data) in files_under(top).items():
                out[os.path.join(os.path.basename(top), rel)] = (mode, data.replace(name, b"<machine>"))
        return out

    def test_killed_anywhere(self):
        kills = int(os.environ.get("ZELKORA_FAULTS_KILLS", "25"))
        budget = float(os.environ.get("ZELKORA_FAULTS_KILL_SECONDS", "150"))
        seed = int(os.environ.get("ZELKORA_FAULTS_SEED", str(random.randrange(1 << 32))))
        rng = random.Random(seed)
        services = Services(program=PROGRAM)
        self.addCleanup(services.stop)

        reference = Machine()
        self.addCleanup(reference.cleanup)
        started = time.monotonic()
        run = reference.run(reference.download(PROGRAM))
        duration = time.monotonic() - started
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        expected = self.snapshot(reference)

        deadline = time.monotonic() + budget
        done = 0
        while done < kills and time.monotonic() < deadline:
            machine = Machine()
            try:
                program = machine.download(PROGRAM)
                moment = rng.uniform(0, duration)
                try:
                    machine.run(program, timeout=moment)  # SIGKILL when the time is up
                except subprocess.TimeoutExpired:
                    pass
                run = machine.run(program)
                where = "seed %d, run %d, killed after %.3f s" % (seed, done, moment)
                # The killed run may have got as far as the launcher.
                self.assertEqual(run.status, 0, where)
                self.assertIn(run.text, (FIRST_RUN, BANNER + INSTALLED + STEP2 + STEP3 + STEP4),
                              where)
                got = self.snapshot(machine)
                self.assertEqual(sorted(got), sorted(expected), where)
                for rel in expected:
                    self.assertEqual(got[rel], expected[rel], where + ": " + rel)
            finally:
                machine.cleanup()
            done += 1
        self.assertGreater(done, 0)


if __name__ == "__main__":
    unittest.main()
