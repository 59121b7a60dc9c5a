"""The Debian 12 build root (release/build-root.sh) on this Debian 12 host:
the exe built inside it, with the host's library prefix shared, is the
host's exe byte for byte, and reproduce.sh says which road built it; a
record naming versions Debian no longer serves stops reproduce.sh before
it builds, and a record's package versions other than the root's get a
root of their own; a refresh makes a new root and says so. A command
inside runs as a user who is not root, without new privileges, with a
/dev of a few devices and no process of the host; it sees the checkout
read-only and its output folder writable, its exit status comes out, and
no mount outlives it; it has no terminal to push a line into, and a root
caller's folders are given back, with the owners below them, however the
run ends. A root or lock that another user could have planted is refused,
and a user under sudo is left nothing owned by root in their home. A
build record is read strictly, and root runs build-root.sh only from where
root alone can write. One root, made once, serves every test but the one
about roots of their own; the record's, the cache's and the script's
place's tests make none."""
import fcntl
import hashlib
import os
import pty
import pwd
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD_ROOT = os.path.join(TOP, "release", "build-root.sh")
REPRODUCE = os.path.join(TOP, "release", "reproduce.sh")
PROGRAM = os.environ.get("ZELKORA_PROGRAM", "")
CAN_MAKE_ROOTS = (os.geteuid() == 0 and shutil.which("mmdebstrap") is not None
                  and shutil.which("debootstrap") is not None,
                  "needs root, mmdebstrap and debootstrap")
TEST_USER = "zelkora-br-test"


def make_root():
    run = subprocess.run(["bash", BUILD_ROOT, "make"], capture_output=True, text=True,
                         timeout=3600)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()[-1].split("=", 1)[1]


def make_test_user(test):
    subprocess.run(["userdel", "-r", TEST_USER], capture_output=True)
    subprocess.run(["useradd", "-m", "-s", "/bin/bash", TEST_USER], check=True,
                   stdin=subprocess.DEVNULL)
    test.addCleanup(subprocess.run, ["userdel", "-r", TEST_USER], capture_output=True)
    sudoers = "/etc/sudoers.d/%s" % TEST_USER
    with open(sudoers, "w", encoding="utf-8") as f:
        f.write("%s ALL=(ALL) NOPASSWD: ALL\n" % TEST_USER)
    os.chmod(sudoers, 0o440)
    test.addCleanup(os.remove, sudoers)
    return pwd.getpwnam(TEST_USER)


def version_in(root, package):
    return subprocess.run(["dpkg-query", "--admindir=%s/var/lib/dpkg" % root, "-W",
                           "-f=${Version}", package], capture_output=True, text=True).stdout


def cmdline(pid):
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:
        return b""


def mounts_under(folder):
    with open("/proc/self/mountinfo", encoding="utf-8") as f:
        return [line.split()[4] for line in f if line.split()[4].startswith(folder + "/")]


def run_inside(*args, env=None, timeout=600):
    return subprocess.run(["bash", BUILD_ROOT, "run", *args], capture_output=True, text=True,
                          timeout=timeout, env=env)


SHA = "0" * 64
# A record as release.sh writes one, each kind of line once.
GOOD_RECORD = """Format: ZELKORA-Setup buildinfo 1
Version: 2026.12.1
Commit: 0123456789abcdef0123456789abcdef01234567
Commit-State: clean
Config-SHA256: {sha}
GitHub-API: https://api.github.com
Modrinth-API: http://127.0.0.1:8080/v2
Exe-SHA256: {sha}
Build-Origin: Debian GNU/Linux 13 (trixie), amd64
Build-Root-Archive: http://deb.debian.org/debian, made 2026-12-01T10:00:00Z
Build-Root: Debian 12 build root
Package: cmake 3.25.1-1
Package: gcc-mingw-w64-base 12.2.0-14+25.2
Package: ninja-build (not installed)
Patch: curl-static.patch SHA256:{sha}
Source: curl 7.88.1-10+deb12u8 curl_7.88.1-10+deb12u8.dsc SHA256:{sha}
Source: libzip 1:1.7.3-1 libzip_1.7.3-1.dsc SHA256:{sha}
Source: nghttp2 1.52.0-1 (.dsc digest not recorded)
""".format(sha=SHA)


class BuildRecord(unittest.TestCase):
    """A build record is a published file that anyone may hand to
    reproduce.sh and, through it, to the build root as root: one that is not
    exactly what release.sh writes is refused whole, with its line, before
    anything runs or is made."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zelkora-build-record-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.canary = os.path.join(self.tmp, "ran")

    def write(self, data):
        path = os.path.join(self.tmp, "BUILDINFO")
        with open(path, "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
        return path

    def read(self, path):
        return subprocess.run(["bash", "-c", 'source "$1"; buildinfo_read "$2"', "sh",
                               os.path.join(TOP, "release", "buildinfo.sh"), path],
                              capture_output=True, text=True, timeout=60)

    def test_what_release_writes_is_taken_as_it_is(self):
        # This host's own lines as well: the reader must take what it writes.
        host = subprocess.run(["bash", "-c", 'source "$1"; buildinfo_inputs "$2" ""', "sh",
                               os.path.join(TOP, "release", "buildinfo.sh"), TOP],
                              capture_output=True, text=True, check=True).stdout
        for text in (GOOD_RECORD, host):
            with self.subTest(text=text):
                run = self.read(self.write(text))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, text)

    def test_hostile_records_are_refused_and_nothing_runs(self):
        touch = "touch " + self.canary
        # (lines after a Format line, which of them is refused)
        cases = [
            (["Package: cmake 3.25.1-1 --reinstall -oDPkg::Pre-Invoke::=" + touch], 1),
            (["Package: cmake 3.25.1-1;" + touch], 1),
            (["Package: cmake $(%s)" % touch], 1),
            (["Package: cmake `%s`" % touch], 1),
            (["Package: -oAPT::Update::Pre-Invoke::=/bin/true 1.0"], 1),
            (["Package: cmake 3.25.1-1", "-oDPkg::Pre-Invoke::=" + touch], 2),
            (["Package: cmake 3.25.1-1 extra"], 1),
            (["Package: bash 5.2.15-2+b2"], 1),
            (["Package: cmake 3.25.1-1", "Package: cmake 3.26.0-1"], 2),
            (["Package: cm\u0430ke 3.25.1-1"], 1),            # Cyrillic a
            (["Package: cmake 3.25.1\u20101"], 1),            # Unicode hyphen
            (["Package\uff1a cmake 3.25.1-1"], 1),            # fullwidth colon
            (["Package: cmake\u00a03.25.1-1"], 1),            # no-break space
            (["Package: cmake\t3.25.1-1"], 1),
            (["Package: cmake 3.25.1-1\r"], 1),
            ([" Package: cmake 3.25.1-1"], 1),
            (["Source: curl 7.88.1-1 ../../curl_7.88.1-1.dsc SHA256:" + SHA], 1),
            (["Source: curl $(%s) curl_1.dsc SHA256:%s" % (touch, SHA)], 1),
            (["GitHub-API: https://api.github.com/$(%s)" % touch], 1),
            (["Version: 1.0.0;" + touch], 1),
            (["Version: 1.0.0", "Version: 1.0.1"], 2),
            (["Pre-Invoke: " + touch], 1),
            (["Package cmake 3.25.1-1"], 1),
        ]
        caches = tempfile.mkdtemp(prefix="zelkora-build-root-test-", dir="/var/cache") \
            if os.geteuid() == 0 else None
        if caches:
            self.addCleanup(shutil.rmtree, caches, True)
        for lines, bad in cases:
            with self.subTest(lines=lines):
                record = self.write("Format: ZELKORA-Setup buildinfo 1\n" + "\n".join(lines) + "\n")
                refusal = "buildinfo: %s line %d: " % (record, bad + 1)
                run = self.read(record)
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertTrue(run.stderr.startswith(refusal), run.stderr)
                # The two that take a record: both refuse it before anything.
                reproduce = subprocess.run(["bash", REPRODUCE, "--build-root", "--buildinfo", record,
                                            "--against", record], capture_output=True, text=True,
                                           timeout=120)
                self.assertEqual(reproduce.returncode, 1)
                self.assertIn(refusal, reproduce.stderr)
                self.assertIn("nothing was built", reproduce.stderr)
                self.assertNotIn("build-root", reproduce.stderr)
                if caches:
                    make = subprocess.run(["bash", BUILD_ROOT, "make", "--buildinfo", record],
                                          capture_output=True, text=True, timeout=120,
                                          env=dict(os.environ, ZELKORA_BUILDROOT_CACHE=caches))
                    self.assertEqual((make.returncode, make.stdout), (1, ""))
                    self.assertIn(refusal, make.stderr)
                    self.assertEqual(os.listdir(caches), [])
                self.assertFalse(os.path.exists(self.canary))


@unittest.skipUnless(*CAN_MAKE_ROOTS)
class BuildRoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = make_root()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zelkora-build-root-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def record(self, text):
        path = os.path.join(self.tmp, "BUILDINFO")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    @unittest.skipUnless(PROGRAM.endswith(".exe"), "needs the cross build's exe")
    def test_same_exe_as_the_hosts_build_and_the_record_says_so(self):
        # The record of a host build: the rebuild installs its CMake (the
        # root's own), names the road and the root, and matches the exe.
        cmake = subprocess.run(["dpkg-query", "--admindir=%s/var/lib/dpkg" % self.root, "-W",
                                "-f=${Version}", "cmake"], capture_output=True, text=True).stdout
        record = self.record("Build-Root: none\nPackage: cmake %s\n" % cmake)
        run = subprocess.run(["bash", REPRODUCE, "--build-root", "--shared-cache",
                              "--buildinfo", record, "--against", PROGRAM],
                             capture_output=True, text=True, timeout=3600)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("The same exe, byte for byte.", run.stdout)
        self.assertIn("  Build-Root: Debian 12 build root here, none in BUILDINFO", run.stderr)
        self.assertIn("build-exe: building in the Debian 12 build root %s" % self.root, run.stderr)
        self.assertEqual(mounts_under(os.path.dirname(self.root)), [])

    def test_versions_the_archive_no_longer_serves_stop_the_rebuild(self):
        record = self.record("Build-Root: Debian 12 build root\nPackage: cmake 9.9.9-1\n"
                             "Package: ninja-build 1.11.1-2~deb12u1\n"
                             "Source: curl 7.0.0-1 curl_7.0.0-1.dsc SHA256:%s\n" % ("0" * 64))
        run = subprocess.run(["bash", REPRODUCE, "--build-root", "--buildinfo", record,
                              "--against", record], capture_output=True, text=True, timeout=600)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("reproduce: Debian's archive no longer serves these versions that %s names:\n"
                      "  Package cmake 9.9.9-1 (https://snapshot.debian.org/binary/cmake/)\n"
                      "  Source curl 7.0.0-1 (https://snapshot.debian.org/package/curl/)\n"
                      "reproduce: nothing was built. Debian keeps every version it has "
                      "published at snapshot.debian.org.\n" % record, run.stderr)
        self.assertNotIn("Building", run.stderr)

    def test_a_record_with_other_versions_gets_a_root_of_its_own_and_a_refresh_a_new_one(self):
        # In a cache of its own, a current root as the suite's but for the
        # CMake its packages say it has (hard links but for that file).
        caches = tempfile.mkdtemp(prefix="zelkora-build-root-test-", dir="/var/cache")
        self.addCleanup(shutil.rmtree, caches, True)
        os.chmod(caches, 0o755)
        key = os.path.basename(self.root).rsplit("-", 1)[0]
        old = os.path.join(caches, key + "-20000101T000000Z")
        for what in (self.root, os.path.join(os.path.dirname(self.root), "apt-archives")):
            subprocess.run(["cp", "-al", what, old if what == self.root else caches], check=True)
        status = os.path.join(old, "var", "lib", "dpkg", "status")
        with open(status, encoding="utf-8") as f:
            text = f.read()
        cmake = version_in(self.root, "cmake")
        os.remove(status)
        with open(status, "w", encoding="utf-8") as f:
            # cmake and cmake-data, and what they say of each other.
            f.write(text.replace(cmake, "3.0.0-1"))
        self.assertEqual(version_in(old, "cmake"), "3.0.0-1")
        record = self.record("Package: cmake %s\nPackage: ninja-build (not installed)\n" % cmake)
        # A root left under the pinned name by a make that did not install
        # the versions: remade, never renamed onto.
        pin = hashlib.sha256(("cmake=%s\n" % cmake).encode()).hexdigest()[:16]
        stale = os.path.join(caches, "%s-pinned-%s" % (key, pin))
        os.makedirs(os.path.join(stale, "var", "lib", "dpkg"))
        open(os.path.join(stale, "var", "lib", "dpkg", "status"), "w").close()
        open(os.path.join(stale, ".zelkora-build-root"), "w").close()
        env = dict(os.environ, ZELKORA_BUILDROOT_CACHE=caches)
        # The debootstrap road, which installs the versions as mmdebstrap's does.
        made = subprocess.run(["bash", BUILD_ROOT, "make", "--buildinfo", record],
                              capture_output=True, text=True, timeout=3600,
                              env=dict(env, ZELKORA_BUILDROOT_TOOL="debootstrap"))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertIn("build-root: making a build root with the package versions of %s" % record,
                      made.stderr)
        self.assertEqual(made.stdout.splitlines()[-1], "ZELKORA_BUILD_ROOT=" + stale)
        self.assertEqual(version_in(stale, "cmake"), cmake)
        with open(os.path.join(stale, ".zelkora-build-root"), encoding="utf-8") as f:
            self.assertIn("Pinned: cmake=%s\n" % cmake, f.read())
        # Taken again as it is; the suite's root is still the current one.
        again = subprocess.run(["bash", BUILD_ROOT, "make", "--buildinfo", record],
                               capture_output=True, text=True, timeout=600, env=env)
        self.assertEqual(again.stdout.splitlines()[-1], "ZELKORA_BUILD_ROOT=" + stale)
        self.assertNotIn("making", again.stderr)
        self.assertEqual(make_root(), self.root)

        # The current root is out of date: a refresh says so and makes a new
        # root beside it, which it keeps.
        refreshed = subprocess.run(["bash", BUILD_ROOT, "make"], capture_output=True, text=True,
                                   env=env, timeout=3600)
        self.assertEqual(refreshed.returncode, 0, refreshed.stderr)
        self.assertRegex(refreshed.stderr, r"build-root: Debian has updated [1-9][0-9]* of the "
                         r"build root's packages: making a new root beside %s \(\d+\.\d MB to "
                         r"download; make --no-refresh keeps the current one\)\n"
                         % os.path.basename(old))
        new = refreshed.stdout.splitlines()[-1].split("=", 1)[1]
        self.assertNotEqual(new, old)
        self.assertTrue(os.path.isfile(os.path.join(old, ".zelkora-build-root")))
        self.assertEqual(version_in(new, "cmake"), cmake)
        kept = subprocess.run(["bash", BUILD_ROOT, "make", "--no-refresh"], capture_output=True,
                              text=True, env=env, timeout=600)
        self.assertEqual(kept.stdout.splitlines()[-1], "ZELKORA_BUILD_ROOT=" + new)

    def test_commands_inside(self):
        # The output folder's name holds a blank, a tab and a line feed; it
        # is root's, lent to the build user and given back.
        out = os.path.join(self.tmp, "out put\tfolder\nhere")
        os.mkdir(out)
        # A file cannot be mounted on the folder made for it: the command
        # must not run without its mounts.
        not_a_folder = os.path.join(self.tmp, "file")
        open(not_a_folder, "w").close()
        # (extra paths, command, exit status (None: any failure), file it
        # leaves in out)
        cases = [
            ([], 'test -f "$0/CMakeLists.txt" && touch "$1/made"', 0, "made"),
            ([], 'touch "$0/not-here"', 1, None),
            ([], "grep -qx 'VERSION_ID=\"12\"' /etc/os-release && exit 7", 7, None),
            (["--rw", not_a_folder], 'touch "$1/ran"', None, None),
        ]
        for extra, command, status, made in cases:
            with self.subTest(command=command):
                run = run_inside("--ro", TOP, "--rw", out, *extra, "--",
                                 "sh", "-c", command + " 2>/dev/null", TOP, out)
                if status is None:
                    self.assertNotEqual(run.returncode, 0)
                else:
                    self.assertEqual(run.returncode, status, run.stderr)
                if made:
                    self.assertTrue(os.path.exists(os.path.join(out, made)))
                self.assertFalse(os.path.exists(os.path.join(out, "ran")))
                self.assertFalse(os.path.exists(os.path.join(TOP, "not-here")))
                self.assertEqual(mounts_under(os.path.dirname(self.root)), [])
                for name in [out] + [os.path.join(out, n) for n in os.listdir(out)]:
                    self.assertEqual(os.stat(name).st_uid, 0, name)
                # Mounted at the same paths inside, and the root never changed for it.
                for outside in (TOP, self.tmp):
                    self.assertFalse(os.path.lexists(self.root + outside), outside)

    def test_lent_folders_are_given_back_after_a_kill_with_their_owners_below(self):
        # A root caller's output folder, with entries of other owners below.
        out = os.path.join(self.tmp, "out")
        os.makedirs(os.path.join(out, "sub"))
        open(os.path.join(out, "sub", "file"), "w").close()
        os.chown(os.path.join(out, "sub"), 65534, 65534)
        os.chown(os.path.join(out, "sub", "file"), 1234, 1234)
        expected = {".": (0, 0), "sub": (65534, 65534), "sub/file": (1234, 1234),
                    "new": (0, 0), "sub/new": (0, 0)}

        def owners():
            return {name: (os.lstat(os.path.join(out, name)).st_uid,
                           os.lstat(os.path.join(out, name)).st_gid) for name in expected}

        command = 'touch "$0/sub/new" "$0/new" && exec sleep %s'
        # Run to the end, stopped with Ctrl-C (given back as it ends), and
        # killed with the whole process group (given back at the next start).
        for ending in ("end", "interrupt", "kill"):
            with self.subTest(ending=ending):
                for name in ("new", "sub/new"):
                    if os.path.exists(os.path.join(out, name)):
                        os.remove(os.path.join(out, name))
                pause = "0" if ending == "end" else "297.5"
                run = subprocess.Popen(["bash", BUILD_ROOT, "run", "--rw", out, "--", "sh", "-c",
                                        command % pause, out], start_new_session=True,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                if ending != "end":
                    for _ in range(600):
                        if os.path.exists(os.path.join(out, "new")):
                            break
                        time.sleep(0.1)
                if ending == "interrupt":
                    os.killpg(run.pid, signal.SIGINT)
                    self.assertEqual(run.wait(timeout=60), 130)
                if ending == "kill":
                    os.killpg(run.pid, signal.SIGKILL)
                    for _ in range(300):
                        if not [p for p in os.listdir("/proc") if p.isdigit()
                                and pause.encode() in cmdline(p)]:
                            break
                        time.sleep(0.1)
                    self.assertEqual(os.stat(out).st_uid, 64480)
                    after = run_inside("--", "true")
                    self.assertIn("giving back the folders a run that was stopped had lent",
                                  after.stderr)
                run.communicate(timeout=600)
                self.assertEqual(owners(), expected)
                self.assertEqual(mounts_under(os.path.dirname(self.root)), [])

    def test_what_a_command_sees(self):
        run = run_inside("--", "sh", "-c",
                         "id -u; grep NoNewPrivs /proc/self/status; echo /proc/[0-9]*; "
                         'for f in /dev/* /dev/*/*; do [ ! -L "$f" ] &&'
                         ' { [ -c "$f" ] || [ -b "$f" ]; } && echo "$f"; done; true')
        self.assertEqual(run.returncode, 0, run.stderr)
        uid, privs, processes, *devices = run.stdout.splitlines()
        self.assertNotEqual(uid, "0")
        self.assertEqual(privs.split(), ["NoNewPrivs:", "1"])
        # Its own PID namespace: the namespace's first process and this shell.
        self.assertEqual(len(processes.split()), 2, processes)
        self.assertEqual(processes.split()[0], "/proc/1")
        self.assertEqual(devices, ["/dev/full", "/dev/null", "/dev/random", "/dev/urandom",
                                   "/dev/zero"])

    def test_the_command_has_no_terminal(self):
        # Started from a terminal that is the caller's controlling one: a
        # line the command pushes at it (TIOCSTI) would be read by the
        # caller's shell, as root.
        out = os.path.join(self.tmp, "out")
        os.mkdir(out)
        push = ('open(my $o, ">", "$ARGV[0]/tried") or die; '
                'for my $fd (0, 1, 2) { open(my $h, "+<&=", $fd) or next; '
                'print $o "$fd ", (ioctl($h, 0x5412, my $c = "X") ? "pushed" : "refused"), "\\n" } '
                'print $o "tty ", (open(my $t, "+<", "/dev/tty") ? "opened" : "none"), "\\n";')
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        tty.setraw(slave)

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        try:
            run = subprocess.run(["bash", BUILD_ROOT, "run", "--rw", out, "--", "perl", "-e", push, out],
                                 stdin=slave, stdout=slave, stderr=slave, preexec_fn=take_terminal,
                                 timeout=600)
            os.set_blocking(slave, False)
            try:
                reached = os.read(slave, 100)
            except BlockingIOError:
                reached = b""
        finally:
            os.close(slave)
        self.assertEqual(run.returncode, 0)
        with open(os.path.join(out, "tried"), encoding="utf-8") as f:
            tried = f.read().splitlines()
        self.assertEqual(tried, ["0 refused", "1 refused", "2 refused", "tty none"])
        self.assertEqual(reached, b"")

    def test_places_another_user_could_have_planted_are_refused(self):
        name = os.path.basename(self.root)
        # Root-owned folders of root-owned parents, each spoilt its own way.
        caches = tempfile.mkdtemp(prefix="zelkora-build-root-test-", dir="/var/cache")
        self.addCleanup(shutil.rmtree, caches, True)
        os.chmod(caches, 0o755)
        target = os.path.join(self.tmp, "target")
        with open(target, "w", encoding="utf-8") as f:
            f.write("kept\n")

        def cache(label, spoil):
            folder = os.path.join(caches, label)
            os.mkdir(folder)
            spoil(folder)
            return folder

        def planted_root(folder):
            os.mkdir(os.path.join(folder, name))
            with open(os.path.join(folder, name, ".zelkora-build-root"), "w") as f:
                f.write("Suite: bookworm\n")
            os.chmod(os.path.join(folder, name), 0o777)

        in_tmp = tempfile.mkdtemp(dir="/tmp")
        self.addCleanup(shutil.rmtree, in_tmp, True)
        # (cache folder, the refusal's reason)
        cases = [
            (in_tmp, "/tmp is writable by every user (mode 1777)"),
            (cache("user's", lambda f: os.chown(f, 65534, 65534)),
             "belongs to uid 65534, not root"),
            (cache("group's", lambda f: (os.chown(f, 0, 65534), os.chmod(f, 0o775))),
             "is writable by group 65534 (mode 775)"),
            (cache("planted", planted_root), "%s is writable by every user (mode 777)" % name),
            (cache("link", lambda f: os.symlink(target, os.path.join(f, ".lock"))),
             "it is a link, and a lock is never opened through one"),
            (cache("dangling", lambda f: os.symlink(target + ".new", os.path.join(f, ".lock"))),
             "it is a link, and a lock is never opened through one"),
        ]
        for folder, why in cases:
            with self.subTest(why=why):
                env = dict(os.environ, ZELKORA_BUILDROOT_CACHE=folder)
                for command in (["bash", BUILD_ROOT, "make", "--no-refresh"],
                                ["bash", BUILD_ROOT, "run", "--", "sh", "-c", "echo ran"]):
                    run = subprocess.run(command, capture_output=True, text=True, env=env,
                                         timeout=600)
                    self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                    self.assertIn(why, run.stderr)
                    self.assertNotIn("ran", run.stdout)
                    self.assertNotIn("ZELKORA_BUILD_ROOT=", run.stdout)
                with open(target, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "kept\n")
                self.assertFalse(os.path.exists(target + ".new"))
                self.assertFalse([n for n in os.listdir(folder) if n.startswith("bookworm-")
                                  and n != name])

    @unittest.skipUnless(shutil.which("sudo") and shutil.which("useradd"), "needs sudo and useradd")
    def test_a_user_under_sudo_is_left_nothing_owned_by_root(self):
        user = make_test_user(self)
        # As the user would: a checkout of theirs, a build folder of theirs,
        # sudo asked by the script itself, and its own library cache made on
        # the way. sudo runs only a copy that root installed.
        checkout = os.path.join(user.pw_dir, "zelkora")
        for folder, names in (("release", ["build-root.sh", "buildinfo.sh"]),
                              ("scripts", ["install-deps.sh", "apt.sh"])):
            os.makedirs(os.path.join(checkout, folder), exist_ok=True)
            for name in names:
                shutil.copyfile(os.path.join(TOP, folder, name), os.path.join(checkout, folder, name))
        subprocess.run(["chown", "-R", "%d:%d" % (user.pw_uid, user.pw_gid), checkout], check=True)
        tools = os.path.join(self.caches(), "tools")
        script = ('mkdir -p "$HOME/out" && bash "$HOME/zelkora/release/build-root.sh" run '
                  '--rw "$HOME/out" "$@" -- sh -c \'id -u >"$0/uid" && mkdir "$0/made"\' "$HOME/out"')

        cache_env = ["ZELKORA_BUILDROOT_CACHE=" + os.environ["ZELKORA_BUILDROOT_CACHE"]] \
            if "ZELKORA_BUILDROOT_CACHE" in os.environ else []

        def as_user(*extra):
            return subprocess.run(["runuser", "-u", TEST_USER, "--", "env", "-i",
                                   "HOME=" + user.pw_dir, "PATH=/usr/bin:/bin",
                                   "ZELKORA_ROOT_TOOLS=" + tools, *cache_env, "bash", "-c", script, "sh",
                                   *extra], capture_output=True, text=True, timeout=600,
                                  stdin=subprocess.DEVNULL)

        # Nothing installed: sudo is never asked to run the user's own copy.
        refused = as_user()
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertIn("sudo would run it from your checkout, which is yours to change", refused.stderr)
        self.assertIn("sudo bash scripts/install-deps.sh --release installs them in " + tools,
                      refused.stderr)
        self.assertNotIn("asking sudo", refused.stderr)

        # The safe way: installed by root from the user's checkout.
        subprocess.run(["bash", os.path.join(checkout, "scripts", "install-deps.sh"), "--release"],
                       check=True, env=dict(os.environ, ZELKORA_ROOT_TOOLS=tools),
                       capture_output=True)
        run = as_user()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("the Debian 12 build root needs root; asking sudo", run.stderr)
        with open(os.path.join(user.pw_dir, "out", "uid"), encoding="utf-8") as f:
            self.assertEqual(f.read().strip(), str(user.pw_uid))
        self.assertTrue(os.path.isdir(os.path.join(user.pw_dir, ".cache",
                                                   "zelkora-mingw-bookworm")))
        owned_by_root = subprocess.run(["find", user.pw_dir, "-uid", "0"], capture_output=True,
                                       text=True).stdout
        self.assertEqual(owned_by_root, "")
        self.assertEqual(mounts_under(os.path.dirname(self.root)), [])

        # A folder the user cannot read is never mounted for them.
        unreadable = as_user("--ro", "/root")
        self.assertEqual(unreadable.returncode, 1)
        self.assertIn("build-root: %s cannot read /root" % TEST_USER, unreadable.stderr)

        # Nor is a record read for them that they could not read.
        shadow = subprocess.run(["runuser", "-u", TEST_USER, "--", "env", "-i", "HOME=" + user.pw_dir,
                                 "PATH=/usr/bin:/bin", "ZELKORA_ROOT_TOOLS=" + tools, *cache_env,
                                 "bash", os.path.join(checkout, "release", "build-root.sh"), "make",
                                 "--buildinfo", "/etc/shadow"], capture_output=True, text=True,
                                timeout=600, stdin=subprocess.DEVNULL)
        self.assertEqual(shadow.returncode, 1)
        self.assertIn("build-root: you cannot read /etc/shadow", shadow.stderr)

        # A checkout changed since: not what root installed, refused.
        with open(os.path.join(checkout, "release", "build-root.sh"), "a", encoding="utf-8") as f:
            f.write("# changed\n")
        changed = as_user()
        self.assertEqual(changed.returncode, 1)
        self.assertIn("%s/build-root.sh is not this checkout's build-root.sh" % tools, changed.stderr)

    def caches(self):
        caches = tempfile.mkdtemp(prefix="zelkora-build-root-test-", dir="/var/cache")
        self.addCleanup(shutil.rmtree, caches, True)
        os.chmod(caches, 0o755)
        return caches


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class Cache(unittest.TestCase):
    """The cache's upkeep, in a cache of each test's own: no root is made."""

    def setUp(self):
        self.cache = tempfile.mkdtemp(prefix="zelkora-build-root-test-", dir="/var/cache")
        self.addCleanup(shutil.rmtree, self.cache, True)
        os.chmod(self.cache, 0o755)
        self.env = dict(os.environ, ZELKORA_BUILDROOT_CACHE=self.cache)

    def test_prune_keeps_the_newest_root_and_the_one_before(self):
        # (name, when made; None: no marker), of two keys, pinned or not.
        roots = [("bookworm-aaaa-20260101T000000Z", "2026-01-01T00:00:00Z"),
                 ("bookworm-bbbb-pinned-cccc", "2026-03-01T00:00:00Z"),
                 ("bookworm-bbbb-20260201T000000Z", "2026-02-01T00:00:00Z"),
                 ("bookworm-bbbb-20260401T000000Z", "2026-04-01T00:00:00Z"),
                 ("bookworm-aaaa-pinned-dddd", None)]
        for name, made in roots:
            os.makedirs(os.path.join(self.cache, name, "usr"))
            if made:
                with open(os.path.join(self.cache, name, ".zelkora-build-root"), "w") as f:
                    f.write("Suite: bookworm\nMade: %s\n" % made)
            open(os.path.join(self.cache, ".checked-" + name), "w").close()
        os.makedirs(os.path.join(self.cache, ".making-bookworm.x1y2z3", "root"))
        run = subprocess.run(["bash", BUILD_ROOT, "prune"], capture_output=True, text=True,
                             env=self.env, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        left = sorted(n for n in os.listdir(self.cache) if n.startswith(("bookworm-", ".making",
                                                                         ".checked")))
        self.assertEqual(left, [".checked-bookworm-bbbb-20260401T000000Z",
                                ".checked-bookworm-bbbb-pinned-cccc",
                                "bookworm-bbbb-20260401T000000Z", "bookworm-bbbb-pinned-cccc"])
        self.assertIn("build-root: removed bookworm-aaaa-20260101T000000Z (", run.stderr)

    def test_a_wait_for_the_lock_is_said(self):
        open(os.path.join(self.cache, ".lock"), "w").close()
        with open(os.path.join(self.cache, ".lock")) as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            run = subprocess.Popen(["bash", BUILD_ROOT, "run", "--", "true"], env=self.env,
                                   stderr=subprocess.PIPE, text=True)
            self.addCleanup(run.kill)
            line = run.stderr.readline()
            self.assertEqual(line, "build-root: waiting for another build root command to finish "
                                   "(a build, or a root being made)\n")
            self.assertIsNone(run.poll())
        rest = run.communicate(timeout=60)[1]
        self.assertEqual(run.returncode, 1)
        self.assertIn("there is no build root in %s yet" % self.cache, rest)

    @unittest.skipUnless(shutil.which("useradd"), "needs useradd")
    def test_a_host_account_with_the_build_uid_is_refused(self):
        name = "zelkora-br-uid"
        subprocess.run(["userdel", name], capture_output=True)
        subprocess.run(["useradd", "-M", "-u", "64480", "-N", "-g", "65534", name], check=True,
                       capture_output=True)
        self.addCleanup(subprocess.run, ["userdel", name], capture_output=True)
        for command in (["make"], ["run", "--", "true"], ["prune"]):
            with self.subTest(command=command):
                run = subprocess.run(["bash", BUILD_ROOT, *command], capture_output=True,
                                     text=True, env=self.env, timeout=60)
                self.assertEqual(run.returncode, 1)
                self.assertIn("build-root: uid 64480, the build user's, is %s's on this system"
                              % name, run.stderr)
                self.assertEqual(os.listdir(self.cache), [])


class WhatRootRuns(unittest.TestCase):
    """As root, build-root.sh runs only from files and folders that root
    alone can change."""

    @unittest.skipUnless(os.geteuid() == 0, "needs root")
    def test_a_copy_another_user_could_change_is_refused(self):
        caches = tempfile.mkdtemp(prefix="zelkora-build-root-test-", dir="/var/cache")
        self.addCleanup(shutil.rmtree, caches, True)
        os.chmod(caches, 0o755)
        in_tmp = tempfile.mkdtemp(dir="/tmp")
        self.addCleanup(shutil.rmtree, in_tmp, True)

        def copy(folder, spoil=lambda folder: None):
            os.makedirs(folder, exist_ok=True)
            for name in ("build-root.sh", "buildinfo.sh"):
                shutil.copyfile(os.path.join(TOP, "release", name), os.path.join(folder, name))
            spoil(folder)
            return folder

        def mine(folder):
            os.chown(os.path.join(folder, "build-root.sh"), 65534, 65534)

        def group_writable(folder):
            os.chown(os.path.join(folder, "buildinfo.sh"), 0, 65534)
            os.chmod(os.path.join(folder, "buildinfo.sh"), 0o664)

        # (the copy's folder, why it is refused)
        cases = [
            (copy(os.path.join(caches, "user's file"), mine), "build-root.sh belongs to uid 65534"),
            (copy(os.path.join(caches, "group"), group_writable),
             "buildinfo.sh is writable by group 65534 (mode 664)"),
            (copy(os.path.join(caches, "user's folder", "release"),
                  lambda f: os.chown(os.path.dirname(f), 65534, 65534)),
             "user's folder belongs to uid 65534"),
            (copy(os.path.join(in_tmp, "release")), "/tmp is writable by every user (mode 1777)"),
        ]
        tools = os.path.join(caches, "tools")
        env = dict(os.environ, ZELKORA_BUILDROOT_CACHE=os.path.join(caches, "none"),
                   ZELKORA_ROOT_TOOLS=tools)
        for folder, why in cases:
            with self.subTest(why=why):
                for command in (["make"], ["run", "--", "true"]):
                    run = subprocess.run(["bash", os.path.join(folder, "build-root.sh"), *command],
                                         capture_output=True, text=True, env=env, timeout=60)
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertIn("build-root: refusing to run as root from ", run.stderr)
                    self.assertIn(why, run.stderr)
                    self.assertIn("sudo bash scripts/install-deps.sh --release", run.stderr)
                    self.assertIn("sudo install -D -m 0755 -t", run.stderr)
        # The safe way: the copy install-deps.sh --release makes runs, and
        # runs instead of a copy like it that another user could change.
        subprocess.run(["bash", os.path.join(TOP, "scripts", "install-deps.sh"), "--release"],
                       check=True, env=env, capture_output=True)
        self.assertEqual(os.stat(os.path.join(tools, "build-root.sh")).st_mode & 0o7777, 0o755)
        for script in (os.path.join(tools, "build-root.sh"),
                       os.path.join(in_tmp, "release", "build-root.sh")):
            with self.subTest(script=script):
                run = subprocess.run(["bash", script, "run", "--", "true"], capture_output=True,
                                     text=True, env=env, timeout=60)
                self.assertNotIn("refusing", run.stderr)
                self.assertIn("no such folder: %s" % env["ZELKORA_BUILDROOT_CACHE"], run.stderr)
        with open(os.path.join(in_tmp, "release", "buildinfo.sh"), "a", encoding="utf-8") as f:
            f.write("# changed\n")
        changed = subprocess.run(["bash", os.path.join(in_tmp, "release", "build-root.sh"), "run",
                                  "--", "true"], capture_output=True, text=True, env=env, timeout=60)
        self.assertIn("/tmp is writable by every user", changed.stderr)


if __name__ == "__main__":
    unittest.main()
