"""The release command (scripts/release.sh) end to end: a community's release
folder built from a document that points at the stand-in services, signed
with a throwaway certificate, and its exe run under Wine as a player would
run the published file. Bad input fails before anything is written."""
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from console_lines import BANNER, CHECKING, FIRST_RUN, INSTALLED, STEP2, STEP3, STEP4
from harness import PORT, RUNNER, Machine, Services

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
RELEASE = os.path.join(TOP, "scripts", "release.sh")
CONFIG = os.environ.get("ZELKORA_RELEASE_CONFIG")
BASE = "http://127.0.0.1:%d" % PORT
MOD_URL = BASE + "/download/brambleholt-ui.jar"
MOD_BYTES = b"PK\x03\x04 brambleholt-ui stand-in jar\n"
PASSWORD = "sehr-geheim 비밀"
SIGNER = "BrambleHolt 커뮤니티"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_certificates(folder):
    """A throwaway CA and a code-signing certificate it issued, as PEM files
    and as a PKCS#12 file locked with PASSWORD (in the file "password")."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=ZELKORA Test CA", "-addext",
            "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
            cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-utf8", "-subj", "/CN=%s/O=BrambleHolt" % SIGNER, cwd=folder)
    with open(os.path.join(folder, "ext"), "w") as f:
        f.write("extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n")
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "signer.pem", "-days", "2", "-extfile", "ext", cwd=folder)
    with open(os.path.join(folder, "password"), "w", encoding="utf-8") as f:
        f.write(PASSWORD + "\n")
    openssl("pkcs12", "-export", "-in", "signer.pem", "-inkey", "signer.key", "-certfile", "ca.pem",
            "-out", "signer.p12", "-passout", "file:password", cwd=folder)
    # Another key, which belongs to no certificate here.
    openssl("genpkey", "-algorithm", "RSA", "-out", "other.key", cwd=folder)


def release(*args):
    return subprocess.run(["bash", RELEASE, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=1800)


@unittest.skipUnless(CONFIG and RUNNER.__class__.__name__ == "WineRunner",
                     "the release is a Windows exe, run under Wine")
class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zelkora-release-")
        make_certificates(cls.tmp)
        cls.jar = os.path.join(cls.tmp, "brambleholt-ui.jar")
        with open(cls.jar, "wb") as f:
            f.write(MOD_BYTES)
        cls.dist = os.path.join(cls.tmp, "dist")
        cls.result = release("--config", CONFIG, "--mod", cls.jar, "--mod-url", MOD_URL,
                          "--sign-pkcs12", cls.file("signer.p12"),
                          "--sign-password-file", cls.file("password"),
                          "--github-api", BASE, "--modrinth-api", BASE, "--out", cls.dist)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def file(cls, *parts):
        return os.path.join(cls.tmp, *parts)

    def dist_file(self, name):
        with open(os.path.join(self.dist, name), "rb") as f:
            return f.read()

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def test_release_folder(self):
        self.assertEqual(sorted(os.listdir(self.dist)),
                         ["RELEASE.txt", "SHA256SUMS", "ZELKORA-Setup.exe",
                          "ZELKORA-Setup.unsigned.exe", "bramble.png", "brambleholt-ui.jar",
                          "config.json", "index.html", "manifest.json"])
        check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=self.dist,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.count(": OK\n"), 8)
        with open(CONFIG, "rb") as f:
            self.assertEqual(self.dist_file("config.json"), f.read())
        self.assertEqual(json.loads(self.dist_file("manifest.json")),
                         {"url": MOD_URL, "sha1": hashlib.sha1(MOD_BYTES).hexdigest()})
        notes = self.dist_file("RELEASE.txt").decode("utf-8")
        doc = json.loads(self.dist_file("config.json"))
        for line in ("ZELKORA-Setup.exe -> " + doc["launcherUrl"],
                     "brambleholt-ui.jar -> " + MOD_URL,
                     "manifest.json -> " + doc["manifestUrl"],
                     "CN=" + SIGNER,
                     "bash scripts/reproduce.sh --config RELEASE/config.json "
                     "--against RELEASE/ZELKORA-Setup.exe --github-api " + BASE):
            self.assertIn(line, notes)

    def test_password_is_never_shown_or_stored(self):
        self.assertNotIn(PASSWORD, self.result.stdout + self.result.stderr)
        for name in os.listdir(self.dist):
            self.assertNotIn(PASSWORD.encode("utf-8"), self.dist_file(name), name)

    def test_signature_verifies_and_strips_back_to_the_unsigned_exe(self):
        signed = os.path.join(self.dist, "ZELKORA-Setup.exe")
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", self.file("ca.pem"),
                                 "-in", signed], capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        stripped = self.file("stripped.exe")
        subprocess.run(["osslsigncode", "remove-signature", "-in", signed, "-out", stripped],
                       check=True, capture_output=True)
        with open(stripped, "rb") as f:
            self.assertEqual(f.read(), self.dist_file("ZELKORA-Setup.unsigned.exe"))
        self.assertNotEqual(self.dist_file("ZELKORA-Setup.exe"),
                            self.dist_file("ZELKORA-Setup.unsigned.exe"))

    def test_signed_exe_installs_and_the_program_accepts_the_manifest(self):
        # The community host publishes the release's own files.
        services = Services(program=os.path.join(self.dist, "ZELKORA-Setup.exe"),
                            launcher=RUNNER.launcher)
        self.addCleanup(services.stop)
        services.control(routes={
            "/download/" + name: {"status": 200, "body_file": os.path.join(self.dist, name)}
            for name in ("manifest.json", "brambleholt-ui.jar")})
        machine = Machine()
        self.addCleanup(machine.cleanup)
        download = machine.download(os.path.join(self.dist, "ZELKORA-Setup.exe"))

        run = machine.run(download)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        mods = machine.path("instances", "BrambleHolt", "minecraft", "mods")
        self.assertEqual(machine.read(mods, "brambleholt-ui.jar"), MOD_BYTES)
        self.assertEqual(machine.read(machine.path("BrambleHolt.exe")),
                         self.dist_file("ZELKORA-Setup.exe"))
        machine.launches(1)

        # The shortcut's start: the published exe is the installed one, and the
        # manifest's digest names the jar on disk, so neither is taken again.
        services.clear_log()
        run = machine.run(machine.path("BrambleHolt.exe"))
        self.assertEqual((run.status, run.text),
                         (0, BANNER + CHECKING + INSTALLED + STEP2 + STEP3 +
                          "    모드가 최신입니다.\n" + STEP4))
        self.assertNotIn("/download/brambleholt-ui.jar", services.paths())
        self.assertIn("/download/manifest.json", services.paths())


@unittest.skipUnless(CONFIG, "no document for the release command")
class BadInput(unittest.TestCase):
    """Each refused before the build, with its reason, leaving the earlier
    release folder as it was."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zelkora-release-bad-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        make_certificates(self.tmp)
        self.jar = self.path("brambleholt-ui.jar")
        self.write("brambleholt-ui.jar", MOD_BYTES)
        self.write("wrong-password", b"not the password\n")
        self.write("garbage.p12", b"not a PKCS#12 file\n")
        self.write("not-json.json", b'{"serverAddress": "play.example.org:25565",\n')
        self.write("wrong-type.json", b'{"modUrl": ["https://example.org/a.jar"]}')
        self.write("no-manifest.json", b'{"modUrl": "https://example.org/a.jar"}')
        self.dist = self.path("dist")
        os.mkdir(self.dist)
        self.write(os.path.join("dist", "RELEASE.txt"), b"an earlier release\n")
        self.write(os.path.join("other", "notes.txt"), b"an admin's own file\n")

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def test_refusals(self):
        p = self.path
        sign = ["--sign-pkcs12", p("signer.p12"), "--sign-password-file", p("password")]
        cases = [
            ("document that is not JSON", ["--config", p("not-json.json")],
             "the program would refuse this configuration document"),
            ("field of the wrong type", ["--config", p("wrong-type.json")],
             "Config.modUrl"),
            ("missing document", ["--config", p("absent.json")],
             "no such configuration document"),
            ("missing jar", ["--config", CONFIG, "--mod", p("absent.jar")], "no such mod jar"),
            ("manifest that nobody reads", ["--config", p("no-manifest.json"), "--mod", self.jar],
             "the document has no manifestUrl"),
            ("certificate that does not load",
             ["--config", CONFIG, "--sign-pkcs12", p("garbage.p12"),
              "--sign-password-file", p("password")], "the PKCS#12 file does not load"),
            ("wrong password",
             ["--config", CONFIG, "--sign-pkcs12", p("signer.p12"),
              "--sign-password-file", p("wrong-password")], "wrong password"),
            ("key of another certificate",
             ["--config", CONFIG, "--sign-cert", p("signer.pem"), "--sign-key", p("other.key")],
             "the key does not belong to the certificate"),
            ("both ways of signing",
             ["--config", CONFIG, *sign, "--sign-cert", p("signer.pem")], "not both"),
        ]
        for name, args, reason in cases:
            with self.subTest(name):
                run = release(*args, "--out", self.dist)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertEqual(os.listdir(self.dist), ["RELEASE.txt"])
                self.assertEqual(os.listdir(self.tmp).count("dist"), 1)
                self.assertFalse([n for n in os.listdir(self.tmp) if n.startswith(".release")])

        with self.subTest("folder that is not a release"):
            run = release("--config", CONFIG, "--out", p("other"))
            self.assertEqual(run.returncode, 1)
            self.assertIn("is not a release folder", run.stderr)
            self.assertEqual(os.listdir(p("other")), ["notes.txt"])

    def test_failure_after_the_build_keeps_the_earlier_release(self):
        # No time-stamp server answers on port 9: signing fails once the exe
        # is built.
        run = release("--config", CONFIG, "--sign-pkcs12", self.path("signer.p12"),
                      "--sign-password-file", self.path("password"),
                      "--timestamp-url", "http://127.0.0.1:9", "--out", self.dist)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("signing failed", run.stderr)
        self.assertNotIn(PASSWORD, run.stdout + run.stderr)
        self.assertEqual(os.listdir(self.dist), ["RELEASE.txt"])
        with open(os.path.join(self.dist, "RELEASE.txt"), "rb") as f:
            self.assertEqual(f.read(), b"an earlier release\n")
        self.assertFalse([n for n in os.listdir(self.tmp) if n.startswith(".release")])


if __name__ == "__main__":
    unittest.main()
