"""The Debian 12 build root (scripts/build-root.sh) on this Debian 12 host:
the exe built inside it, with the host's library prefix shared, is the
host's exe byte for byte, and reproduce.sh says which road and which
packages built it; a command inside sees the checkout read-only and its
output folder writable, its exit status comes out, and no mount outlives
it."""
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD_ROOT = os.path.join(TOP, "scripts", "build-root.sh")
REPRODUCE = os.path.join(TOP, "scripts", "reproduce.sh")
PROGRAM = os.environ.get("ZELKORA_PROGRAM", "")
CAN_MAKE_ROOTS = (os.geteuid() == 0 and shutil.which("mmdebstrap") is not None
                  and PROGRAM.endswith(".exe"),
                  "needs root, mmdebstrap and the cross build's exe")


def make_root():
    run = subprocess.run(["bash", BUILD_ROOT, "make"], capture_output=True, text=True,
                         timeout=3600)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()[-1].split("=", 1)[1]


def mounts_under(folder):
    with open("/proc/self/mountinfo", encoding="utf-8") as f:
        return [line.split()[4] for line in f if line.split()[4].startswith(folder + "/")]


@unittest.skipUnless(*CAN_MAKE_ROOTS)
class BuildRoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = make_root()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zelkora-build-root-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_same_exe_as_the_hosts_build_and_the_record_says_so(self):
        # The record of a host build that names another CMake: the rebuild
        # names the road and the root's CMake, then matches the exe anyway.
        cmake = subprocess.run(["dpkg-query", "--admindir=%s/var/lib/dpkg" % self.root, "-W",
                                "-f=${Version}", "cmake"], capture_output=True, text=True).stdout
        record = os.path.join(self.tmp, "BUILDINFO")
        with open(record, "w", encoding="utf-8") as f:
            f.write("Build-Root: none\nPackage: cmake 9.9.9-1\n")
        run = subprocess.run(["bash", REPRODUCE, "--build-root", "--shared-cache",
                              "--buildinfo", record, "--against", PROGRAM],
                             capture_output=True, text=True, timeout=3600)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("The same exe, byte for byte.", run.stdout)
        self.assertIn("  Build-Root: Debian 12 build root here, none in BUILDINFO", run.stderr)
        self.assertIn("  Package cmake: %s here, 9.9.9-1 in BUILDINFO" % cmake, run.stderr)
        self.assertEqual(mounts_under(self.root), [])

    def test_commands_inside(self):
        out = os.path.join(self.tmp, "out")
        os.mkdir(out)
        # A file cannot be mounted on the folder made for it: the command
        # must not run without its mounts.
        not_a_folder = os.path.join(self.tmp, "file")
        open(not_a_folder, "w").close()
        # (extra paths, command, exit status (None: any failure), file it
        # leaves in out)
        cases = [
            ([], "test -f %s/CMakeLists.txt && touch %s/made" % (TOP, out), 0, "made"),
            ([], "touch %s/not-here" % TOP, 1, None),
            ([], "grep -qx 'VERSION_ID=\"12\"' /etc/os-release && exit 7", 7, None),
            (["--rw", not_a_folder], "touch %s/ran" % out, None, None),
        ]
        for extra, command, status, made in cases:
            with self.subTest(command=command):
                run = subprocess.run(["bash", BUILD_ROOT, "run", "--ro", TOP, "--rw", out, *extra,
                                      "--", "sh", "-c", command + " 2>/dev/null"],
                                     capture_output=True, text=True, timeout=600)
                if status is None:
                    self.assertNotEqual(run.returncode, 0)
                else:
                    self.assertEqual(run.returncode, status, run.stderr)
                if made:
                    self.assertTrue(os.path.exists(os.path.join(out, made)))
                self.assertFalse(os.path.exists(os.path.join(out, "ran")))
                self.assertFalse(os.path.exists(os.path.join(TOP, "not-here")))
                self.assertEqual(mounts_under(self.root), [])


if __name__ == "__main__":
    unittest.main()
