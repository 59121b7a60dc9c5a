"""The live check of an uploaded release (release/check-live.sh) against a
community host, GitHub and Modrinth played by tests/support/test_server.py
over HTTPS with a test CA, and a plain http server for a downgrading hop.
The checker is ZELKORA_CHECK_LIVE when set (the build's), else the script
builds its own."""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "fuzz"))
from make_seeds import pe_image  # noqa: E402
sys.path.insert(0, HERE)
from statement_check import sign_body  # noqa: E402
SERVER = os.path.join(TOP, "tests", "support", "test_server.py")
CHECK_LIVE = os.path.join(TOP, "release", "check-live.sh")
UPDATE_KEYS = os.path.join(TOP, "release", "update-keys.sh")
RELEASING = os.path.join(TOP, "docs", "releasing.md")

GITHUB_LATEST = "/repos/PrismLauncher/PrismLauncher/releases/latest"
MODRINTH_VERSIONS = ("/v2/project/fabric-api/version"
                     "?game_versions=%5B%221.21.11%22%5D&loaders=%5B%22fabric%22%5D")
PRISM_ASSET = "PrismLauncher-Windows-MSVC-Portable-11.1.zip"
FABRIC_JAR = "fabric-api-0.141.6+1.21.11.jar"


def program_bytes(size):
    """A whole x64 Windows program as the loader reads it: the DOS and PE
    headers, a PE32+ optional header and one section that fills the file, so
    that any cut leaves that section running past the end."""
    head = bytearray(b"MZ" + b"\0" * 0x3A + (0x80).to_bytes(4, "little"))
    head += b"\0" * (0x80 - len(head)) + b"PE\0\0"
    head += struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x22)
    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<I", optional, 60, 0x200)  # SizeOfHeaders
    struct.pack_into("<I", optional, 108, 16)    # NumberOfRvaAndSizes
    head += optional
    raw = size - 0x200
    head += struct.pack("<8sIIIIIIHHI", b".data", raw, 0x1000, raw, 0x200, 0, 0, 0, 0, 0)
    head += b"\0" * (0x200 - len(head))
    return bytes(head) + bytes((i * 7 + 3) % 251 for i in range(raw))


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class Server:
    """test_server.py on a port of its own choosing; https with a certificate."""

    def __init__(self, root, cert=None, key=None):
        self.dir = tempfile.mkdtemp(dir=root)
        cmd = [sys.executable, SERVER, "--dir", self.dir]
        if cert:
            cmd += ["--tls-cert", cert, "--tls-key", key]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.dir, "port")
        deadline = time.time() + 30
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("test_server.py did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())
        self.base = "%s://127.0.0.1:%d" % ("https" if cert else "http", self.port)

    def routes(self, routes):
        path = os.path.join(self.dir, "routes.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(routes, f)
        os.replace(path + ".tmp", path)

    def file(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def requests(self):
        with open(os.path.join(self.dir, "requests.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class LiveBase(unittest.TestCase):
    """A community host over https, a plain http one, and a release folder."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zelkora-check-live-")
        t = cls.tmp
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-days", "2", "-subj", "/CN=ZELKORA Live Test CA", "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
                "-keyout", "ca.key", "-out", "ca.pem", cwd=t)
        with open(os.path.join(t, "ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                "/CN=127.0.0.1", "-keyout", "host.key", "-out", "host.csr", cwd=t)
        openssl("x509", "-req", "-days", "2", "-in", "host.csr", "-CA", "ca.pem", "-CAkey",
                "ca.key", "-CAcreateserial", "-extfile", "ext", "-out", "host.pem", cwd=t)
        cls.host = Server(t, os.path.join(t, "host.pem"), os.path.join(t, "host.key"))
        cls.plain = Server(t)
        base = cls.host.base

        # The release folder, as release.sh makes it.
        cls.exe = program_bytes(3 << 20)
        cls.jar = b"PK\x03\x04 brambleholt-ui 1.3\n"
        cls.dist = os.path.join(t, "dist")
        os.mkdir(cls.dist)
        cls.config = {"serverAddress": "play.example.org:25565",
                      "modUrl": base + "/download/brambleholt-ui.jar",
                      "manifestUrl": base + "/latest/manifest.json",
                      "launcherUrl": base + "/latest/ZELKORA-Setup.exe"}
        cls.manifest = {"url": base + "/v1.3/brambleholt-ui.jar",
                        "sha1": hashlib.sha1(cls.jar).hexdigest()}
        cls.page = b"<!doctype html><p>" + hashlib.sha256(cls.exe).hexdigest().encode() + b"</p>\n"
        cls.make_dist(cls.dist, cls.config, manifest=cls.manifest)

    @classmethod
    def make_dist(cls, dist, config, manifest=None):
        """A release folder as release.sh makes it, for CONFIG."""
        os.makedirs(dist, exist_ok=True)
        files = [("ZELKORA-Setup.exe", cls.exe), ("config.json", json.dumps(config).encode()),
                 ("index.html", cls.page),
                 ("BUILDINFO", ("Version: 1.3.0\nGitHub-API: %s\nModrinth-API: %s\n"
                                % (cls.host.base, cls.host.base)).encode())]
        if manifest:
            files += [("brambleholt-ui.jar", cls.jar),
                      ("manifest.json", json.dumps(manifest).encode() + b"\n")]
        for name, data in files:
            with open(os.path.join(dist, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        cls.plain.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def serve(self, exe=None, exe_location=None, manifest=None, jar=None, assets=None, page=None,
              extra=None, uploads=None):
        """The host as GitHub Releases serves it: the stable latest address
        redirects to the file; changes as given. UPLOADS, when given, are
        the community host's only files."""
        host = self.host
        host.file("exe", self.exe if exe is None else exe)
        host.file("page", self.page if page is None else page)
        host.file("manifest", json.dumps(manifest or self.manifest).encode())
        host.file("jar", self.jar)
        host.file("modjar", self.jar if jar is None else jar)
        if assets is None:
            assets = [{"name": "PrismLauncher-Windows-MSVC-arm64-Portable-11.1.zip",
                       "browser_download_url": host.base + "/arm64.zip"},
                      {"name": PRISM_ASSET, "browser_download_url": host.base + "/p.zip",
                       "digest": "sha256:" + "ab" * 32}]
        versions = [{"version_number": "0.141.6+1.21.11", "files": [
            {"url": host.base + "/f.jar", "filename": FABRIC_JAR, "primary": True,
             "hashes": {"sha1": "00" * 20}}]}]
        community = {
            "/latest/ZELKORA-Setup.exe": {"status": 302,
                                          "location": exe_location or "/objects/exe"},
            "/objects/exe": {"body_file": "exe"},
            "/latest/manifest.json": {"status": 302, "location": "/objects/manifest"},
            "/objects/manifest": {"body_file": "manifest"},
            "/v1.3/brambleholt-ui.jar": {"body_file": "jar"},
            "/download/brambleholt-ui.jar": {"body_file": "modjar"},
        }
        host.routes({
            **(community if uploads is None else uploads),
            GITHUB_LATEST: {"body": json.dumps({"tag_name": "11.1", "assets": assets})},
            MODRINTH_VERSIONS: {"body": json.dumps(versions), "gzip": True},
            "/site/": {"body_file": "page"},
            **(extra or {}),
        })
        self.plain.file("exe", self.exe)
        self.plain.routes({"/exe": {"body_file": "exe"}})

    def check(self, *args, dist=None, token=None):
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("https_proxy", "http_proxy", "no_proxy", "ssl_cert_dir",
                                    "github_token")}
        env["SSL_CERT_FILE"] = os.path.join(self.tmp, "ca.pem")
        if token:
            env["GITHUB_TOKEN"] = token
        return subprocess.run(["bash", CHECK_LIVE, *args, dist or self.dist], env=env,
                              capture_output=True, text=True, timeout=600)



class LiveCheck(LiveBase):
    def test_a_clean_release_passes(self):
        self.serve()
        run = self.check()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn("FAIL", run.stdout)
        for line in ("ok   exe: %s is the release's ZELKORA-Setup.exe (%d bytes)"
                     % (self.config["launcherUrl"], len(self.exe)),
                     "ok   https: %s: 1 redirect, every hop https" % self.config["launcherUrl"],
                     "ok   manifest: %s decodes and is the release's" % self.config["manifestUrl"],
                     "ok   manifest jar: %s has the manifest's SHA-1 and is the release's "
                     "brambleholt-ui.jar" % self.manifest["url"],
                     # No player fetches modUrl while the manifest names the jar.
                     "     mod: %s not checked: players never fetch it (the manifest names %s)"
                     % (self.config["modUrl"], self.manifest["url"]),
                     "ok   launcher: the latest release has one asset the program takes: %s, "
                     "with digest sha256:" % PRISM_ASSET,
                     "ok   fabric api: Modrinth lists a file for 1.21.11: " + FABRIC_JAR,
                     "     cost: each later start: %d bytes" % (len(self.exe) + len(
                         json.dumps(self.manifest))),
                     "checks, all passed"):
            self.assertIn(line, run.stdout)
        # Every fetch went through the program's client.
        agents = {r["headers"].get("User-Agent") for r in self.host.requests()}
        self.assertEqual(agents, {"ZELKORA-Launcher"})

    def test_each_problem_fails_with_a_line_that_names_it(self):
        html = b"<!DOCTYPE html>\n<html><body>Google Drive: can't scan this file</body></html>\n"
        stale = {"url": self.manifest["url"], "sha1": hashlib.sha1(b"older jar").hexdigest()}
        cases = [
            ("cut-short exe", dict(exe=self.exe[: 1 << 20]),
             "FAIL exe: %s is not the release's ZELKORA-Setup.exe: 1048576 bytes (the release's: "
             "%d bytes), not a whole Windows x64 program (not a program for this machine: a section "
             "runs past the end)" % (self.config["launcherUrl"], len(self.exe))),
            ("HTML page at the exe address", dict(exe=html),
             "bytes), an HTML page, not a program"),
            ("stale manifest", dict(manifest=stale), "(stale, or another release's)"),
            ("manifest jar that differs", dict(manifest=dict(self.manifest, url=self.host.base
                                                             + "/download/brambleholt-ui.jar"),
                                               jar=b"PK\x03\x04 brambleholt-ui 1.2\n"),
             "FAIL manifest jar: %s has SHA-1" % self.config["modUrl"]),
            ("http hop", dict(exe_location=self.plain.base + "/exe"),
             "FAIL https: %s: 1 redirect, hop 2 is not https: %s/exe"
             % (self.config["launcherUrl"], self.plain.base)),
            ("release without a passing asset",
             dict(assets=[{"name": "PrismLauncher-Windows-MinGW-w64-Portable-11.1.zip",
                           "browser_download_url": self.host.base + "/m.zip"}]),
             "FAIL launcher: the latest release has no asset the program takes"),
        ]
        for name, change, line in cases:
            with self.subTest(name):
                self.serve(**change)
                run = self.check()
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(line, run.stdout)
                self.assertRegex(run.stdout, r"\n\d+ checks, \d+ failed\n$")

    def test_mod_url_is_checked_when_players_fetch_it(self):
        # Without a manifest, or with one that names no url, every start
        # fetches modUrl.
        bare, nourl = os.path.join(self.tmp, "bare"), os.path.join(self.tmp, "nourl")
        without_url = {"sha1": self.manifest["sha1"]}
        self.make_dist(bare, {k: v for k, v in self.config.items() if k != "manifestUrl"})
        self.make_dist(nourl, self.config, manifest=without_url)
        gone = {"/download/brambleholt-ui.jar": {"status": 404}}
        for name, dist, manifest in (("no manifest", bare, None),
                                     ("manifest without url", nourl, without_url)):
            with self.subTest(name):
                self.serve(manifest=manifest)
                run = self.check(dist=dist)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertRegex(run.stdout, "ok   (mod|manifest jar): " + re.escape(
                    self.config["modUrl"]))
                self.serve(manifest=manifest, extra=gone)
                run = self.check(dist=dist)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertRegex(run.stdout, "FAIL (mod|manifest jar): " + re.escape(
                    self.config["modUrl"]))

    def test_download_page(self):
        older = self.page.replace(hashlib.sha256(self.exe).hexdigest().encode(), b"ab" * 32)
        cases = [
            ("the release's page", None, 0, "ok   page: %s/site/ is the release's index.html"),
            ("an earlier release's page", older, 1,
             "FAIL page: %s/site/ is not the release's index.html: it does not name"),
            ("an edited page", self.page + b"<p>edited</p>", 1,
             "FAIL page: %s/site/ names the release's exe but is not its index.html"),
        ]
        for name, page, status, line in cases:
            with self.subTest(name):
                self.serve(page=page)
                run = self.check("--page-url", self.host.base + "/site/")
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(line % self.host.base, run.stdout)

    def test_documented_example_uploaded_as_the_notes_say_passes(self):
        # The release road's document and release command, the host replaced
        # by the stand-in, and each file served at exactly the address the
        # upload list gives it.
        with open(RELEASING, encoding="utf-8") as f:
            section = f.read().split("## The configuration document")[1]
        doc = json.loads(re.sub(r"^\s+", "", re.search(r"```json\n(.*?)```", section, re.S)
                                .group(1), flags=re.M))
        mod_url = re.search(r"--mod-url (\S+)", section).group(1)
        local = lambda url: url.replace("https://example.org", self.host.base)
        config = {k: local(v) for k, v in doc.items()}
        dist = os.path.join(self.tmp, "documented")
        manifest = {"url": local(mod_url), "sha1": hashlib.sha1(self.jar).hexdigest()}
        self.make_dist(dist, config, manifest=manifest)
        env = dict(os.environ, version="2026.12.1", commit="c0ffee", dirty="", origin="<repo>",
                   github_api="", modrinth_api="", signer="", timestamp_url="",
                   launcher_url=config["launcherUrl"], manifest_url=config["manifestUrl"],
                   doc_mod_url=config["modUrl"], mod_url=manifest["url"],
                   jar_name="brambleholt-ui.jar", exe_size=str(len(self.exe)), manifest_size="1",
                   jar_size="1", rebuild="", picture="bramble.png")
        notes = subprocess.run(["bash", "-c", "source release/release-notes.sh && release_notes"],
                               cwd=TOP, env=env, capture_output=True, text=True, check=True).stdout
        uploads = re.findall(r"^  (\S+) -> (\S+)$", notes, re.M)
        self.assertEqual([name for name, _ in uploads],
                         ["brambleholt-ui.jar", "manifest.json", "ZELKORA-Setup.exe"])
        routes = {}
        for name, url in uploads:
            with open(os.path.join(dist, name), "rb") as f:
                self.host.file("up-" + name, f.read())
            routes[url[len(self.host.base):]] = {"body_file": "up-" + name}
        self.serve(uploads=routes)
        run = self.check(dist=dist)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("checks, all passed", run.stdout)

    def test_githubs_limit_is_its_own_outcome(self):
        reset = int(time.time()) + 1800
        at = time.strftime("%H:%M", time.gmtime(reset + 59))
        limited = {"status": 403, "headers": {"x-ratelimit-remaining": "0",
                                              "x-ratelimit-reset": str(reset)},
                   "body": json.dumps({"message": "API rate limit exceeded"})}
        cases = [
            ("anonymous limit", limited, 3, "LIMIT launcher: GitHub's limit, check again after %s (UTC)" % at),
            ("secondary limit", {"status": 429, "headers": {"Retry-After": "1800"}, "body": "{}"}, 3,
             "LIMIT launcher: GitHub's limit, check again after "),
            # A refusal that is not the limit stays a failure.
            ("forbidden", {"status": 403, "body": "{}"}, 1, "FAIL launcher: %s%s: %s%s -> HTTP 403"
             % ((self.host.base, GITHUB_LATEST) * 2)),
        ]
        for name, answer, status, line in cases:
            with self.subTest(name):
                self.serve(extra={GITHUB_LATEST: answer})
                run = self.check()
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(line, run.stdout)
                self.assertNotIn("FAIL exe", run.stdout)
                if status == 3:
                    self.assertRegex(run.stdout, r"\n\d+ checks, GitHub's limit, check again after "
                                                 r"\d\d:\d\d \(UTC\)\n$")

    def test_the_token_goes_to_githubs_api_only(self):
        self.serve()
        run = self.check(token="ghs_check_token")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        sent = {r["path"]: r["headers"].get("Authorization") for r in self.host.requests()}
        self.assertEqual(sent.pop(GITHUB_LATEST), "Bearer ghs_check_token")
        self.assertEqual(set(sent.values()), {None})

    def test_another_program_at_the_exe_address_is_named(self):
        ours, theirs = pe_image(["KERNEL32.dll"], "ZELKORA-Setup.exe"), pe_image([], "prismlauncher.exe")
        dist = os.path.join(self.tmp, "identity")
        self.make_dist(dist, self.config, manifest=self.manifest)
        with open(os.path.join(dist, "ZELKORA-Setup.exe"), "wb") as f:
            f.write(ours)
        self.serve(exe=theirs)
        run = self.check(dist=dist)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("a Windows x64 program; another program (its version block names "
                      "prismlauncher.exe of ZELKORA, not ZELKORA-Setup.exe of ZELKORA): players' "
                      "copies print \"(주의) 새 버전이 이 프로그램이 아니어서 받지 않았습니다\"", run.stdout)

    def test_http_hop_fails_even_where_http_is_allowed(self):
        self.serve(exe_location=self.plain.base + "/exe")
        run = self.check("--allow-http")
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("hop 2 is not https: %s/exe (after https" % self.plain.base, run.stdout)


class KeyedLiveCheck(LiveBase):
    """A keyed release: the statement at launcherUrl + ".sig" must verify
    with the document's keys and name the exe and jar served."""

    PASS = "a passphrase for the live check"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        t = cls.tmp
        with open(os.path.join(t, "key.pass"), "w") as f:
            f.write(cls.PASS + "\n")
        for name in ("keys", "foreign"):
            subprocess.run(["bash", UPDATE_KEYS, "new", os.path.join(t, name), "--pass-file",
                            os.path.join(t, "key.pass")], check=True, capture_output=True)

        def public(name, role):
            with open(os.path.join(t, name, role + "-key.json")) as f:
                return json.load(f)["public"]
        cls.keyed_config = dict(cls.config, updateKeys=[public("keys", "release"),
                                                        public("keys", "recovery")])
        cls.keyed = os.path.join(t, "keyed")
        cls.make_dist(cls.keyed, cls.keyed_config, manifest=cls.manifest)
        cls.statements = {}
        exe, jar = os.path.join(cls.keyed, "ZELKORA-Setup.exe"), os.path.join(cls.keyed, "brambleholt-ui.jar")
        other = os.path.join(t, "other.exe")
        with open(other, "wb") as f:
            f.write(program_bytes(2 << 20))
        # Signed against a copy of the document whose host has no statement
        # yet, as for a first signed release.
        signing = os.path.join(t, "signing.json")
        with open(signing, "w") as f:
            json.dump(dict(cls.keyed_config, launcherUrl=cls.plain.base + "/none/ZELKORA-Setup.exe"), f)
        for name, key, exe_file, days in (("good", "keys", exe, 180), ("soon", "keys", exe, 10),
                                          ("foreign", "foreign", exe, 180), ("stale", "keys", other, 180)):
            out = os.path.join(t, name + ".sig")
            config = signing
            if key == "foreign":
                config = os.path.join(t, "foreign.json")
                with open(config, "w") as f:
                    json.dump(dict(cls.keyed_config, launcherUrl=cls.plain.base + "/none/x.exe",
                                   updateKeys=[public("foreign", "release")]), f)
            r = subprocess.run(["bash", UPDATE_KEYS, "sign", "--key", os.path.join(t, key, "release-key.json"),
                                "--pass-file", os.path.join(t, "key.pass"), "--config", config,
                                "--exe", exe_file, "--jar", jar, "--mod-url", cls.manifest["url"],
                                "--version", "1.3.0", "--expires-days", str(days), "--allow-http",
                                "--out", out], capture_output=True, text=True)
            assert r.returncode == 0, r.stderr
            with open(out, "rb") as f:
                cls.statements[name] = f.read()
        good = cls.statements["good"].split(b"\n")
        fields = json.loads(good[1])
        fields.update(issued=fields["issued"] - 200 * 86400, expires=fields["issued"] - 86400)
        body = good[0] + b"\n" + json.dumps(fields).encode() + b"\n"
        cls.statements["expired"] = body + sign_body(os.path.join(t, "keys", "release-key.json"), cls.PASS, body)

    def serve_keyed(self, statement="good", **change):
        sig = {"/latest/ZELKORA-Setup.exe.sig": {"body_file": "sig"}} if statement else {}
        if statement:
            self.host.file("sig", self.statements[statement])
        self.serve(extra={**sig, **change.pop("extra", {})}, **change)

    def test_a_signed_release_passes_and_costs_one_statement_per_start(self):
        self.serve_keyed()
        run = self.check(dist=self.keyed)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        for line in ("ok   statement: %s.sig verifies (key " % self.keyed_config["launcherUrl"],
                     "version 1.3.0, names the release's exe",
                     "ok   statement jar: %s is the jar the statement names and the release's "
                     "brambleholt-ui.jar" % self.manifest["url"],
                     "     cost: each later start: %d bytes (the statement)" % len(self.statements["good"])):
            self.assertIn(line, run.stdout)
        self.assertNotIn("WARN", run.stdout)

    def test_each_statement_problem_fails_with_a_line_that_names_it(self):
        stale_manifest = dict(self.manifest, sha1=hashlib.sha1(b"older jar").hexdigest())
        cases = [
            ("missing", dict(statement=None), "FAIL statement: %s.sig -> HTTP 404"),
            ("foreign", dict(statement="foreign"), "FAIL statement: %s.sig does not verify with the document's keys"),
            ("stale", dict(statement="stale"), "FAIL statement: %s.sig: it names another exe than the release's"),
            ("expired", dict(statement="expired"), "FAIL statement: %s.sig expired on"),
            ("exe served is not the one named", dict(exe=program_bytes(3 << 20)[:-1] + b"x"),
             "the exe served at %s is not the one it names"),
            ("jar served is not the one named", dict(extra={"/v1.3/brambleholt-ui.jar": {"body": "PK other"}}),
             "FAIL statement jar: "),
            ("manifest of another jar", dict(manifest=stale_manifest), "FAIL manifest: "),
            ("http hop", dict(extra={"/latest/ZELKORA-Setup.exe.sig": {
                "status": 302, "location": self.plain.base + "/sig"}}),
             "FAIL https: %s.sig: 1 redirect, hop 2 is not https"),
        ]
        for name, change, line in cases:
            with self.subTest(name):
                self.serve_keyed(**change)
                run = self.check(dist=self.keyed)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(line.replace("%s", self.keyed_config["launcherUrl"]), run.stdout)

    def test_a_statement_near_its_expiry_is_a_warning(self):
        self.serve_keyed("soon")
        run = self.check(dist=self.keyed)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertRegex(run.stdout, r"WARN statement: expires in (9|10) days, on \d{4}-\d\d-\d\d: sign it again")

    def test_a_keyless_release_says_what_that_means(self):
        self.serve()
        run = self.check()
        self.assertIn("     statement: the document names no updateKeys: players take any exe at "
                      "launcherUrl", run.stdout)


if __name__ == "__main__":
    unittest.main()
