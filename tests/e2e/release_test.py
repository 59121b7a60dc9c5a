"""The release command (release/release.sh) end to end: a community's release
folder built from the release road's example document pointed at the stand-in
services, with a version, a jar and a throwaway certificate; its exe run
under Wine as a player would run the published file, its files checked live
(release/check-live.sh) once uploaded as its RELEASE.txt says, and its build
record compared by reproduce.sh. Another is signed with a key made inside a
token (SoftHSM2 through its PKCS#11 module). Bad input fails before anything
is written; an interrupted release leaves the earlier one."""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from console_lines import BANNER, CHECKING, FIRST_RUN, INSTALLED, STEP2, STEP3, STEP4
from harness import PORT, RUNNER, Machine, Services

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
RELEASE = os.path.join(TOP, "release", "release.sh")
CHECK_LIVE = os.path.join(TOP, "release", "check-live.sh")
REPRODUCE = os.path.join(TOP, "release", "reproduce.sh")
CONFIG = os.environ.get("ZELKORA_RELEASE_CONFIG")
BASE = "http://127.0.0.1:%d" % PORT
MOD_BYTES = b"PK\x03\x04 brambleholt-ui stand-in jar\n"
PASSWORD = "sehr-geheim 비밀"
PIN = "4711-geheim"
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
SIGNER = "BrambleHolt 커뮤니티"
VERSION = "2026.12.1"
# The release is a Windows exe: the suite needs a runner that runs one.
RUNS_THE_EXE = (CONFIG is not None and RUNNER.runs_windows_programs,
                "needs the release command's document and a runner of Windows programs")


def documented_example():
    """The release road's example document and its release command's
    --mod-url, their host replaced by the stand-ins'."""
    with open(os.path.join(TOP, "docs", "releasing.md"), encoding="utf-8") as f:
        road = f.read().split("## The configuration document")[1]
    block = re.search(r"```json\n(.*?)```", road, re.S).group(1)
    doc = json.loads(re.sub(r"^\s+", "", block, flags=re.M))
    local = lambda url: url.replace("https://example.org", BASE)
    return ({k: local(v) for k, v in doc.items()},
            local(re.search(r"--mod-url (\S+)", road).group(1)))


DOC, MOD_URL = documented_example()


def upload_routes(dist):
    """The stand-in host's routes for each file where RELEASE.txt's upload
    list puts it, and nothing else."""
    with open(os.path.join(dist, "RELEASE.txt"), encoding="utf-8") as f:
        uploads = re.findall(r"^  (\S+) -> (\S+)$", f.read(), re.M)
    return {url[len(BASE):]: {"status": 200, "body_file": os.path.join(dist, name)}
            for name, url in uploads}


def version_block(exe):
    """The exe's version resource: (file version, product version) as four
    numbers each, and the texts of its StringFileInfo table."""
    key = "VS_VERSION_INFO".encode("utf-16-le") + b"\0\0"
    start = exe.index(key) - 6

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", exe, at)
        end_key = at + 6
        while exe[end_key:end_key + 2] != b"\0\0":
            end_key += 2
        name = exe[at + 6:end_key].decode("utf-16-le")
        value_at = (end_key + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        children_at = (value_at + value_size + 3) & ~3
        children = []
        while children_at < at + length:
            child = node(children_at)
            children.append(child)
            children_at = (children_at + child[3] + 3) & ~3
        return name, exe[value_at:value_at + value_size], children, length

    _, fixed, children, _ = node(start)
    signature, _, fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from("<IIIIII", fixed)
    assert signature == 0xFEEF04BD
    numbers = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    texts = {}
    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for _, _, strings, _ in tables:
                for key_name, value, _, _ in strings:
                    texts[key_name] = value.decode("utf-16-le").rstrip("\0")
    return numbers(fv_ms, fv_ls), numbers(pv_ms, pv_ls), texts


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


def make_token(folder):
    """A SoftHSM2 token with an RSA key made inside it, and a code-signing
    certificate for that key from the CA of make_certificates. Returns the
    environment that finds the token, the key's pkcs11: address, the chain
    (certificate, then CA) and the file with the PIN."""
    tokens = os.path.join(folder, "tokens")
    os.mkdir(tokens)
    conf = os.path.join(folder, "softhsm2.conf")
    with open(conf, "w") as f:
        f.write("directories.tokendir = %s\nobjectstore.backend = file\n" % tokens)
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    run = lambda *a: subprocess.run(a, cwd=folder, env=env, check=True, capture_output=True)
    run("softhsm2-util", "--init-token", "--free", "--label", "zelkora", "--pin", PIN,
        "--so-pin", "so-" + PIN)
    run("pkcs11-tool", "--module", SOFTHSM, "--token-label", "zelkora", "--login", "--pin", PIN,
        "--keypairgen", "--key-type", "rsa:2048", "--label", "signer", "--id", "01")
    run("pkcs11-tool", "--module", SOFTHSM, "--token-label", "zelkora", "--read-object",
        "--type", "pubkey", "--id", "01", "-o", "token-pub.der")
    openssl("pkey", "-pubin", "-inform", "DER", "-in", "token-pub.der", "-out", "token-pub.pem",
            cwd=folder)
    # The certificate carries the token's public key; the request's own key
    # is thrown away.
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "throwaway.key", "-out",
            "token.csr", "-utf8", "-subj", "/CN=%s/O=BrambleHolt" % SIGNER, cwd=folder)
    openssl("x509", "-req", "-in", "token.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-force_pubkey", "token-pub.pem", "-out", "token.pem", "-days", "2",
            "-extfile", "ext", cwd=folder)
    chain = os.path.join(folder, "token-chain.pem")
    with open(chain, "w") as out:
        for name in ("token.pem", "ca.pem"):
            with open(os.path.join(folder, name)) as f:
                out.write(f.read())
    pin_file = os.path.join(folder, "pin")
    with open(pin_file, "w") as f:
        f.write(PIN + "\n")
    return env, "pkcs11:token=zelkora;object=signer;type=private", chain, pin_file


def release(*args, env=None):
    return subprocess.run(["bash", RELEASE, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=1800, env=env)


@unittest.skipUnless(*RUNS_THE_EXE)
class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zelkora-release-")
        make_certificates(cls.tmp)
        cls.jar = os.path.join(cls.tmp, "brambleholt-ui.jar")
        with open(cls.jar, "wb") as f:
            f.write(MOD_BYTES)
        cls.config = cls.file("community.json")
        with open(cls.config, "w", encoding="utf-8") as f:
            json.dump(DOC, f)
        # A versioned folder, as the guide recommends.
        cls.dist = os.path.join(cls.tmp, "releases", VERSION)
        cls.result = release("--config", cls.config, "--version", VERSION, "--allow-http",
                             "--mod", cls.jar, "--mod-url", MOD_URL,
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
                         ["BUILDINFO", "RELEASE.txt", "SHA256SUMS", "ZELKORA-Setup.exe",
                          "ZELKORA-Setup.unsigned.exe", "bramble.png", "brambleholt-ui.jar",
                          "config.json", "index.html", "manifest.json"])
        check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=self.dist,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.count(": OK\n"), 9)
        with open(self.config, "rb") as f:
            self.assertEqual(self.dist_file("config.json"), f.read())
        self.assertEqual(json.loads(self.dist_file("manifest.json")),
                         {"url": MOD_URL, "sha1": hashlib.sha1(MOD_BYTES).hexdigest()})
        notes = self.dist_file("RELEASE.txt").decode("utf-8")
        doc = json.loads(self.dist_file("config.json"))
        for line in ("ZELKORA-Setup " + VERSION + "\n",
                     "ZELKORA-Setup.exe -> " + doc["launcherUrl"],
                     "brambleholt-ui.jar -> " + MOD_URL,
                     "manifest.json -> " + doc["manifestUrl"],
                     "CN=" + SIGNER,
                     "see BUILDINFO",
                     "bash release/check-live.sh --page-url PAGE RELEASE",
                     "bash release/reproduce.sh --buildinfo RELEASE/BUILDINFO "
                     "--config RELEASE/config.json --against RELEASE/ZELKORA-Setup.exe"):
            self.assertIn(line, notes)

    def test_version_block_and_build_record(self):
        for name in ("ZELKORA-Setup.exe", "ZELKORA-Setup.unsigned.exe"):
            file_version, product_version, texts = version_block(self.dist_file(name))
            self.assertEqual((file_version, product_version), ((2026, 12, 1, 0),) * 2)
            self.assertEqual((texts["FileVersion"], texts["ProductVersion"]), (VERSION, VERSION))
        record = self.dist_file("BUILDINFO").decode("utf-8")
        fields = dict(line.split(": ", 1) for line in record.splitlines()
                      if line.split(": ")[0] not in ("Package", "Source", "Patch"))
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Config-SHA256"],
                         hashlib.sha256(self.dist_file("config.json")).hexdigest())
        self.assertEqual(fields["Exe-SHA256"],
                         hashlib.sha256(self.dist_file("ZELKORA-Setup.unsigned.exe")).hexdigest())
        self.assertEqual(fields["GitHub-API"], BASE)
        commit = subprocess.run(["git", "-C", TOP, "rev-parse", "HEAD"], capture_output=True,
                                text=True).stdout.strip()
        self.assertEqual(fields["Commit"], commit)
        for package in ("g++-mingw-w64-x86-64-posix", "binutils-mingw-w64-x86-64",
                        "mingw-w64-x86-64-dev", "gcc-mingw-w64-x86-64-posix-runtime", "cmake",
                        "ninja-build"):
            installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                       capture_output=True, text=True).stdout
            self.assertIn("Package: %s %s\n" % (package, installed), record)
        for source in ("curl", "nghttp2", "libzip"):
            self.assertRegex(record, r"\nSource: %s \S+ %s_\S+\.dsc SHA256:[0-9a-f]{64}\n"
                             % (source, source))
        with open(os.path.join(TOP, "cmake", "patches", "curl-schannel-alpn-mingw.patch"),
                  "rb") as f:
            self.assertIn("Patch: curl-schannel-alpn-mingw.patch SHA256:"
                          + hashlib.sha256(f.read()).hexdigest(), record)

    def test_live_check_passes_and_fails_once_the_exe_is_cut_short(self):
        # Uploaded to the letter of RELEASE.txt: the jar at its tagged address,
        # and nothing at the document's modUrl, which no player fetches.
        services = Services(program=os.path.join(self.dist, "ZELKORA-Setup.exe"),
                            launcher=RUNNER.launcher)
        self.addCleanup(services.stop)
        routes = upload_routes(self.dist)
        self.assertEqual(sorted(routes), ["/download/ZELKORA-Setup.exe", "/download/manifest.json",
                                          MOD_URL[len(BASE):]])
        services.control(routes=routes)
        live = subprocess.run(["bash", CHECK_LIVE, "--allow-http", self.dist],
                              capture_output=True, text=True, timeout=1200)
        self.assertEqual(live.returncode, 0, live.stdout + live.stderr)
        self.assertIn("ok   exe: %s/download/ZELKORA-Setup.exe is the release's" % BASE,
                      live.stdout)
        self.assertIn("checks, all passed", live.stdout)

        cut = self.file("cut.exe")
        with open(cut, "wb") as f:
            f.write(self.dist_file("ZELKORA-Setup.exe")[: 1 << 20])
        routes["/download/ZELKORA-Setup.exe"] = {"status": 200, "body_file": cut}
        services.control(routes=routes)
        live = subprocess.run(["bash", CHECK_LIVE, "--allow-http", self.dist],
                              capture_output=True, text=True, timeout=600)
        self.assertEqual(live.returncode, 1, live.stdout + live.stderr)
        self.assertIn("FAIL exe: %s/download/ZELKORA-Setup.exe is not the release's "
                      "ZELKORA-Setup.exe: 1048576 bytes" % BASE, live.stdout)

    def test_reproduce_names_what_differs_from_the_build_record(self):
        # A record that claims another CMake: the rebuild says so before it
        # builds, and still gives the same exe.
        with open(self.file("BUILDINFO"), "w", encoding="utf-8") as f:
            f.write(re.sub(r"(?m)^Package: cmake .*$", "Package: cmake 9.9.9-1",
                           self.dist_file("BUILDINFO").decode("utf-8")))
        run = subprocess.run(["bash", REPRODUCE, "--shared-cache", "--buildinfo",
                              self.file("BUILDINFO"), "--config",
                              os.path.join(self.dist, "config.json"), "--against",
                              os.path.join(self.dist, "ZELKORA-Setup.exe")],
                             capture_output=True, text=True, timeout=1800)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("The same exe, byte for byte.", run.stdout)
        installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "cmake"],
                                   capture_output=True, text=True).stdout
        self.assertIn("  Package cmake: %s here, 9.9.9-1 in BUILDINFO" % installed, run.stderr)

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
        services.control(routes=upload_routes(self.dist))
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
        self.assertNotIn(MOD_URL[len(BASE):], services.paths())
        self.assertIn("/download/manifest.json", services.paths())


@unittest.skipUnless(*RUNS_THE_EXE)
@unittest.skipUnless(os.path.exists(SOFTHSM), "needs SoftHSM2 (bash scripts/install-deps.sh)")
class TokenSignedRelease(unittest.TestCase):
    """A release signed with a key that never leaves its token."""

    CONTACT = "https://discord.gg/zelkora-test"

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zelkora-release-token-")
        make_certificates(cls.tmp)
        cls.env, key, cls.chain, pin = make_token(cls.tmp)
        cls.dist = os.path.join(cls.tmp, "dist")
        cls.result = release("--config", CONFIG, "--allow-http", "--version", VERSION,
                             "--sign-pkcs11-module", SOFTHSM, "--sign-pkcs11-key", key,
                             "--sign-cert", cls.chain, "--sign-pin-file", pin,
                             "--contact", cls.CONTACT, "--github-api", BASE,
                             "--modrinth-api", BASE, "--out", cls.dist, env=cls.env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def read(self, name):
        with open(os.path.join(self.dist, name), "rb") as f:
            return f.read()

    def test_signed_on_the_token(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        signed = os.path.join(self.dist, "ZELKORA-Setup.exe")
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile",
                                 os.path.join(self.tmp, "ca.pem"), "-in", signed],
                                capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertIn("Subject: /CN=", verify.stdout)
        stripped = os.path.join(self.tmp, "stripped.exe")
        subprocess.run(["osslsigncode", "remove-signature", "-in", signed, "-out", stripped],
                       check=True, capture_output=True)
        with open(stripped, "rb") as f:
            self.assertEqual(f.read(), self.read("ZELKORA-Setup.unsigned.exe"))
        self.assertIn("Signed:     SHA-256, by CN=" + SIGNER, self.read("RELEASE.txt").decode())
        page = self.read("index.html").decode("utf-8")
        self.assertIn('<span id="exe-signer">%s</span>' % SIGNER, page)
        self.assertIn('href="%s"' % self.CONTACT, page)
        # The PIN is read from its file by the tools, and never shown or kept.
        self.assertNotIn(PIN, self.result.stdout + self.result.stderr)
        for name in os.listdir(self.dist):
            self.assertNotIn(PIN.encode(), self.read(name), name)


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
        self.write("no-manifest.json", b'{"serverAddress": "play.example.org:25565", '
                   b'"modUrl": "https://example.org/a.jar"}')
        self.write("no-server.json", b'{"modUrl": "https://example.org/a.jar"}')
        for field in ("launcherUrl", "manifestUrl", "modUrl"):
            self.write(field + ".json", json.dumps({
                "serverAddress": "play.example.org:25565",
                field: "http://example.org/x"}).encode())
        self.write("ftp.json", b'{"serverAddress": "play.example.org:25565", '
                   b'"launcherUrl": "ftp://example.org/ZELKORA-Setup.exe"}')
        self.write("https.json", b'{"serverAddress": "play.example.org:25565", '
                   b'"manifestUrl": "https://example.org/manifest.json"}')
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
        # The stand-ins' document is http: allowed for them.
        config = ["--config", CONFIG, "--allow-http"]
        cases = [
            ("document without a server", ["--config", p("no-server.json")],
             "the document has no serverAddress"),
            *[("http " + field, ["--config", p(field + ".json")],
               field + " is not an https address: http://example.org/x")
              for field in ("launcherUrl", "manifestUrl", "modUrl")],
            ("other scheme, even with http allowed", ["--config", p("ftp.json"), "--allow-http"],
             "launcherUrl is not an https address: ftp://"),
            ("http mod address",
             ["--config", p("https.json"), "--mod", self.jar, "--mod-url", "http://example.org/j"],
             "--mod-url is not an https address"),
            *[("version " + v, [*config, "--version", v], "is not MAJOR.MINOR.PATCH")
              for v in ("2026.12", "1.2.3.4.5", "70000.1.1", "1.0.0-bad label", "v1.0.0")],
            ("document that is not JSON", ["--config", p("not-json.json")],
             "the program would refuse this configuration document"),
            ("field of the wrong type", ["--config", p("wrong-type.json")],
             "Config.modUrl"),
            ("missing document", ["--config", p("absent.json")],
             "no such configuration document"),
            ("missing jar", [*config, "--mod", p("absent.jar")], "no such mod jar"),
            ("manifest that nobody reads", ["--config", p("no-manifest.json"), "--mod", self.jar],
             "the document has no manifestUrl"),
            ("certificate that does not load",
             [*config, "--sign-pkcs12", p("garbage.p12"),
              "--sign-password-file", p("password")], "the PKCS#12 file does not load"),
            ("wrong password",
             [*config, "--sign-pkcs12", p("signer.p12"),
              "--sign-password-file", p("wrong-password")], "wrong password"),
            ("key of another certificate",
             [*config, "--sign-cert", p("signer.pem"), "--sign-key", p("other.key")],
             "the key does not belong to the certificate"),
            ("both ways of signing",
             [*config, *sign, "--sign-cert", p("signer.pem")], "not both"),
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
            run = release("--config", CONFIG, "--allow-http", "--out", p("other"))
            self.assertEqual(run.returncode, 1)
            self.assertIn("is not a release folder", run.stderr)
            self.assertEqual(os.listdir(p("other")), ["notes.txt"])

    def test_a_discord_invite_as_the_contact_is_warned_of_once(self):
        # The page keeps its contact for the release's life; an invite may
        # expire within a week. The refusal after the warning keeps it cheap.
        cases = [
            ("https://discord.gg/zelkora", True),
            ("https://www.Discord.com/invite/zelkora", True),
            ("https://discordapp.com/invite/zelkora", True),
            ("https://cafe.naver.com/zelkora/123", False),
            ("https://open.kakao.com/o/gZelkora", False),
            ("https://discord.com/channels/1/2", False),
        ]
        for contact, warned in cases:
            with self.subTest(contact):
                run = release("--config", self.path("no-manifest.json"), "--mod", self.jar,
                              "--contact", contact, "--out", self.dist)
                self.assertIn("the document has no manifestUrl", run.stderr)
                self.assertEqual(run.stderr.count("디스코드 초대 링크입니다"), 1 if warned else 0, run.stderr)
                if warned:
                    self.assertIn("기한 없음(Never)", run.stderr)

    @unittest.skipUnless(os.path.exists(SOFTHSM), "needs SoftHSM2 (bash scripts/install-deps.sh)")
    def test_token_refusals(self):
        p = self.path
        env, key, chain, pin = make_token(self.tmp)
        self.write("wrong-pin", b"0000\n")
        config = ["--config", CONFIG, "--allow-http"]
        token = ["--sign-pkcs11-module", SOFTHSM, "--sign-pkcs11-key", key]
        cases = [
            ("wrong PIN", [*token, "--sign-cert", chain, "--sign-pin-file", p("wrong-pin")],
             "the token's key does not load: wrong PIN"),
            ("certificate of another key",
             [*token, "--sign-cert", p("signer.pem"), "--sign-pin-file", pin],
             "the token's key does not belong to the certificate"),
            ("PIN inside the key's address",
             ["--sign-pkcs11-module", SOFTHSM, "--sign-pkcs11-key", key + "?pin-value=" + PIN,
              "--sign-cert", chain], "put the PIN in --sign-pin-file"),
            ("no certificate", [*token, "--sign-pin-file", pin], "go together"),
            ("token and key file",
             [*token, "--sign-cert", chain, "--sign-key", p("signer.key")], "not both"),
            ("password file for a token",
             [*token, "--sign-cert", chain, "--sign-password-file", p("password")],
             "a token's PIN goes in --sign-pin-file"),
            ("PIN file without a token", ["--sign-pkcs12", p("signer.p12"), "--sign-pin-file", pin],
             "--sign-pin-file is for a token's key"),
        ]
        for name, args, reason in cases:
            with self.subTest(name):
                run = release(*config, *args, "--out", self.dist, env=env)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertNotIn(PIN, run.stdout + run.stderr)
                self.assertEqual(os.listdir(self.dist), ["RELEASE.txt"])

    def test_signing_files_that_git_would_commit_are_refused(self):
        # Inside the checkout: a name that .gitignore leaves to git is refused,
        # one that it ignores goes on (to the wrong password, here).
        inside = tempfile.mkdtemp(prefix=".zelkora-test-", dir=TOP)
        self.addCleanup(shutil.rmtree, inside, True)
        for name in ("password.txt", "codesign.pass"):
            with open(os.path.join(inside, name), "w") as f:
                f.write("not the password\n")
        shutil.copy(self.path("signer.p12"), os.path.join(inside, "release-key.bin"))
        p12 = ["--sign-pkcs12", self.path("signer.p12")]
        cases = [
            ("password file", [*p12, "--sign-password-file",
                               os.path.join(inside, "password.txt")],
             "is inside the checkout and git would commit it"),
            ("key file", ["--sign-pkcs12", os.path.join(inside, "release-key.bin")],
             "is inside the checkout and git would commit it"),
            ("ignored name", [*p12, "--sign-password-file", os.path.join(inside, "codesign.pass")],
             "wrong password"),
        ]
        for name, args, reason in cases:
            with self.subTest(name):
                run = release("--config", CONFIG, "--allow-http", *args, "--out", self.dist)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertEqual(os.listdir(self.dist), ["RELEASE.txt"])

    def test_failure_after_the_build_keeps_the_earlier_release(self):
        # No time-stamp server answers on port 9: signing fails once the exe
        # is built.
        run = release("--config", CONFIG, "--allow-http", "--sign-pkcs12", self.path("signer.p12"),
                      "--sign-password-file", self.path("password"),
                      "--timestamp-url", "http://127.0.0.1:9", "--out", self.dist)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("signing failed", run.stderr)
        self.assertNotIn(PASSWORD, run.stdout + run.stderr)
        self.assertEqual(os.listdir(self.dist), ["RELEASE.txt"])
        with open(os.path.join(self.dist, "RELEASE.txt"), "rb") as f:
            self.assertEqual(f.read(), b"an earlier release\n")
        self.assertFalse([n for n in os.listdir(self.tmp) if n.startswith(".release")])

    def test_interrupt_while_the_release_moves_in_keeps_the_earlier_one(self):
        # An mv on PATH that, asked to move the new release into place,
        # interrupts the release command first, as a Ctrl-C at that moment.
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "mv"), "w") as f:
            f.write('#!/bin/sh\n'
                    'case "$1" in */.release.??????) kill -INT "$PPID"; exit 1 ;; esac\n'
                    'exec /bin/mv "$@"\n')
        os.chmod(os.path.join(bin_dir, "mv"), 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        run = subprocess.run(["bash", RELEASE, "--config", CONFIG, "--allow-http",
                              "--out", self.dist], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=1800, env=env)
        self.assertEqual(run.returncode, 130, run.stdout + run.stderr)
        self.assertEqual(os.listdir(self.dist), ["RELEASE.txt"])
        with open(os.path.join(self.dist, "RELEASE.txt"), "rb") as f:
            self.assertEqual(f.read(), b"an earlier release\n")
        self.assertFalse([n for n in os.listdir(self.tmp) if n.startswith(".release")])


if __name__ == "__main__":
    unittest.main()
