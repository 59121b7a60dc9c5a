"""The players' download page (release/download-page.py) in a real browser:
Debian's headless Chromium, driven by tests/browser/probe_page.js, opens the
page of a release made by the release command, at a phone's width and a PC's,
with JavaScript off. Screenshots land in the build tree (download-page/).

Values from the document and the certificate are HTML-escaped: a page made
from hostile values shows them as text and runs nothing."""
import hashlib
import html.parser
import json
import os
import runpy
import shutil
import subprocess
import tempfile
import unittest

from check_live_test import program_bytes
from harness import PORT
from release_test import SIGNER, make_certificates, release

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
GENERATOR = os.path.join(TOP, "release", "download-page.py")
SIGNING_CASE = os.path.join(TOP, "release", "signing-case.sh")
PROBE = os.path.join(TOP, "tests", "browser", "probe_page.js")
CATPACK = os.path.join(TOP, "launcher", "prism", "catpacks", "brambleholt")
CONFIG = os.environ.get("ZELKORA_RELEASE_CONFIG")
BASE = "http://127.0.0.1:%d" % PORT
WIDTHS = (360, 1280)
HEIGHTS = {360: 740, 1280: 800}  # the first screen, as probe_page.js sizes it
LIMIT = 200 * 1024


def load_generator():
    """The generator's functions, by name (it is a script, not a package)."""
    return runpy.run_path(GENERATOR, run_name="download_page")


def probe(page, shots):
    """What the browser made of PAGE at each width, by width."""
    os.makedirs(shots, exist_ok=True)
    run = subprocess.run(["node", PROBE, page, shots, *map(str, WIDTHS)], capture_output=True,
                         text=True, timeout=300, cwd=os.path.dirname(PROBE))
    if run.returncode != 0:
        raise AssertionError("the browser probe failed (bash scripts/install-deps.sh installs "
                             "chromium and the probe's packages):\n" + run.stderr)
    return {int(w): facts for w, facts in json.loads(run.stdout)["widths"].items()}


class Outside(html.parser.HTMLParser):
    """What the page's markup would load or run: script elements, style sheets
    and other linked resources, event handler attributes, and every src."""

    def __init__(self):
        super().__init__()
        self.found = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("script", "link", "iframe", "object", "embed", "base"):
            self.found.append(tag)
        for name in attrs:
            if name.startswith("on"):
                self.found.append("%s %s" % (tag, name))
        if "src" in attrs and ("/" in attrs["src"] or ":" in attrs["src"]):
            self.found.append("%s src=%s" % (tag, attrs["src"]))


class BrowserChecks:
    """The checks that hold for every page, whatever its values."""

    def check_rendered(self, facts, width, folder):
        self.assertEqual(facts["lang"], "ko")
        self.assertEqual(facts["scripts"], 0)
        self.assertEqual([m for m in facts["console"] if m["type"] in ("error", "warning")], [])
        self.assertEqual(facts["errors"], [])
        self.assertEqual(facts["failed"], [])
        # Nothing but the folder's own files: the page and its picture.
        prefix = "file://" + os.path.realpath(folder) + "/"
        self.assertTrue(facts["requests"])
        self.assertEqual([u for u in facts["requests"] if not u.startswith(prefix)], [])
        image = facts["image"]
        self.assertTrue(image["complete"])
        self.assertGreater(image["naturalWidth"], 0)
        self.assertTrue(image["alt"])
        # Readable on the width: no sideways scrolling, text with the contrast
        # WCAG AA asks, and the download button on the first screen.
        self.assertLessEqual(facts["scrollWidth"], width)
        self.assertEqual(facts["contrast"], [])
        self.assertLessEqual(facts["linkBox"]["bottom"], HEIGHTS[width])
        with open(facts["screenshot"], "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


@unittest.skipUnless(CONFIG, "no document for the release command")
class ReleasePage(BrowserChecks, unittest.TestCase):
    """A signed release made by the release command, as players open it."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zelkora-page-")
        make_certificates(cls.tmp)
        cls.dist = os.path.join(cls.tmp, "dist")
        cls.result = release("--config", CONFIG, "--allow-http",
                             "--sign-pkcs12", os.path.join(cls.tmp, "signer.p12"),
                             "--sign-password-file", os.path.join(cls.tmp, "password"),
                             "--github-api", BASE, "--modrinth-api", BASE, "--out", cls.dist)
        cls.facts = None
        if cls.result.returncode == 0:
            shots = os.path.join(os.environ.get("ZELKORA_BUILD_DIR", cls.tmp), "download-page")
            cls.facts = probe(os.path.join(cls.dist, "index.html"), shots)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def read(self, name):
        with open(os.path.join(self.dist, name), "rb") as f:
            return f.read()

    def test_page_files_are_in_the_release(self):
        page, picture = self.read("index.html"), self.read("bramble.png")
        with open(os.path.join(CATPACK, "bramble.png"), "rb") as f:
            self.assertEqual(picture, f.read())
        self.assertLessEqual(len(page) + len(picture), LIMIT)
        sums = self.read("SHA256SUMS").decode()
        for name, data in (("index.html", page), ("bramble.png", picture)):
            self.assertIn("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name), sums)
        outside = Outside()
        outside.feed(page.decode("utf-8"))
        self.assertEqual(outside.found, [])
        self.assertNotIn(b"url(", page)
        self.assertNotIn(b"@import", page)

    def test_release_notes_tell_the_signing_case(self):
        notes = self.read("RELEASE.txt").decode()
        self.assertIn("a self-made certificate: Windows shows \"알 수 없는 게시자\"", notes)
        self.assertIn("Signing: a self-made certificate (its chain ends in a root given with it",
                      self.result.stderr)

    def test_page_in_the_browser(self):
        exe = self.read("ZELKORA-Setup.exe")
        with open(CONFIG, encoding="utf-8") as f:
            launcher_url = json.load(f)["launcherUrl"]
        for width in WIDTHS:
            with self.subTest(width=width):
                facts = self.facts[width]
                self.check_rendered(facts, width, self.dist)
                self.assertEqual(facts["href"], launcher_url)
                self.assertEqual(facts["sha256"], hashlib.sha256(exe).hexdigest())
                self.assertIn("(%s 바이트)" % format(len(exe), ","), facts["size"])
                self.assertEqual(facts["signer"], SIGNER)
                # The test CA travels in the .p12: a self-made certificate.
                self.assertIn("직접 만든 인증서", facts["bodyText"])
                self.assertIsNone(facts["version"])  # the release names none
                self.assertIn("certutil -hashfile ZELKORA-Setup.exe SHA256", facts["bodyText"])
                self.assertIn("%LOCALAPPDATA%\\BrambleHolt", facts["bodyText"])
                self.assertIn("ZELKORA", facts["title"])


class GeneratedPages(BrowserChecks, unittest.TestCase):
    """Pages made straight by the generator: from values that would break out
    of their place if written raw, for an unsigned exe without an update
    address, and refusals."""

    URL = 'https://example.org/a.exe?x="><script>document.title="x"</script>&y=<b>'
    SUBJECT = 'CN=<img src=x onerror=alert(1)> & "Co",O=Other'
    VERSION = '1.0 <script>alert(2)</script>'
    NAME = 'Z&K <i>"ZELKORA"</i>'

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zelkora-page-hostile-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.release = os.path.join(self.tmp, "release")
        catpack = os.path.join(self.tmp, "catpack")
        os.makedirs(self.release)
        os.makedirs(catpack)
        shutil.copy(os.path.join(CATPACK, "bramble.png"), os.path.join(catpack, "bramble.png"))
        with open(os.path.join(catpack, "catpack.json"), "w", encoding="utf-8") as f:
            json.dump({"name": self.NAME, "default": "bramble.png"}, f)
        self.exe = b"MZ" + bytes(range(256)) * 40
        with open(os.path.join(self.release, "ZELKORA-Setup.exe"), "wb") as f:
            f.write(self.exe)
        self.catpack = catpack

    def generate(self, *extra):
        return subprocess.run(["python3", GENERATOR, "--release", self.release,
                               "--catpack", self.catpack, *extra],
                              capture_output=True, text=True, timeout=60)

    def rendered(self, *extra):
        """The page made with these options, as the browser drew it at each
        width, each already checked as any page must be."""
        run = self.generate(*extra)
        self.assertEqual(run.returncode, 0, run.stderr)
        facts = probe(os.path.join(self.release, "index.html"), os.path.join(self.tmp, "shots"))
        pages = []
        for width in WIDTHS:
            with self.subTest(width=width):
                self.check_rendered(facts[width], width, self.release)
            pages.append(dict(facts[width], width=width))
        return pages

    def test_values_show_as_text(self):
        for page in self.rendered("--launcher-url", self.URL, "--signer",
                                  "subject=" + self.SUBJECT, "--version", self.VERSION):
            with self.subTest(width=page["width"]):
                self.assertEqual(page["href"], self.URL)
                self.assertEqual(page["signer"], '<img src=x onerror=alert(1)> & "Co"')
                self.assertEqual(page["version"], self.VERSION)
                self.assertEqual(page["title"], self.NAME + " 설치 프로그램 내려받기")
                self.assertEqual(page["sha256"], hashlib.sha256(self.exe).hexdigest())

    def test_unsigned_exe_without_an_address(self):
        # Without launcherUrl the button leads to the exe published beside the
        # page.
        for page in self.rendered("--launcher-url", "", "--signer", "", "--version", ""):
            with self.subTest(width=page["width"]):
                self.assertEqual(page["href"], "ZELKORA-Setup.exe")
                self.assertEqual(page["signer"], "없음")
                self.assertIn("알 수 없는 게시자", page["bodyText"])
                self.assertIsNone(page["version"])
                self.assertIn("(%s 바이트)" % format(len(self.exe), ","), page["size"])

    def test_contact_wherever_players_are_told_to_tell_the_admins(self):
        # With an address, every sentence that sends players to the admins
        # links it; without one, a single line says where to ask.
        contact = 'https://discord.gg/zelkora?x="<b>'
        for signing in ("bought", "self-made"):
            with self.subTest(signing=signing):
                for page in self.rendered("--launcher-url", "", "--signer", "CN=Z",
                                          "--signing", signing, "--contact", contact):
                    text = page["bodyText"]
                    self.assertGreaterEqual(text.count("운영진(%s)에게" % contact), 3, text)
                    self.assertEqual(text.count("운영진에게"), 0, text)
                    self.assertIn("문의: " + contact, text)
                with open(os.path.join(self.release, "index.html"), encoding="utf-8") as f:
                    self.assertIn('href="https://discord.gg/zelkora?x=&quot;&lt;b&gt;"', f.read())
        for page in self.rendered("--launcher-url", "", "--signer", "CN=Z", "--signing", "bought"):
            text = page["bodyText"]
            self.assertEqual(text.count("이 설치 프로그램을 받은 곳(디스코드, 카페 등)의 운영진에게"), 1, text)
            self.assertNotIn("운영진(", text)

    def test_each_signing_case_tells_what_windows_shows(self):
        # A bought certificate's name shows as the publisher; a self-made one
        # shows as an unknown publisher, as an unsigned exe does, and Smart
        # App Control blocks both.
        smart_app = '"스마트 앱 컨트롤"이 막을 때'
        cases = [
            ("unsigned", (), "없음", ["디지털 서명이 없어서", smart_app],
             ["다른 이름이 나오거나"]),
            ("self-made", ("--signer", "CN=Z 커뮤니티", "--signing", "self-made"), "Z 커뮤니티",
             ["직접 만든 인증서", "\"알 수 없는 게시자\"로 나와요", smart_app],
             ["다른 이름이 나오거나"]),
            ("bought", ("--signer", "CN=Z Games,O=Z", "--signing", "bought"), "Z Games",
             ["산 코드 서명 인증서", "(인증 기관에서 발급한 인증서)", "게시자 자리에 이 이름이 나와요",
              "다른 이름이 나오거나"],
             [smart_app, "직접 만든"]),
        ]
        for name, extra, signer, present, absent in cases:
            with self.subTest(name):
                for page in self.rendered("--launcher-url", "", *extra):
                    text = page["bodyText"]
                    self.assertEqual(page["signer"], signer)
                    for words in present:
                        self.assertIn(words, text)
                    for words in absent:
                        self.assertNotIn(words, text)

    def test_the_page_says_whether_updates_are_signed(self):
        cases = [
            ("signed", ("--updates", "signed"), "서명된 업데이트만 받음",
             ["운영진의 업데이트 키로 서명된 버전만 받아요", "업데이트 키를 모두 잃으면",
              "새 설치 프로그램을 한 번 내려받아 실행하면"], ["서명 없음"]),
            ("unsigned", ("--updates", "unsigned"), "서명 없음",
             ["그 주소의 파일을 바꿀 수 있는 사람은 누구든"], ["업데이트 키"]),
            ("not said", (), None, [], ["자동 업데이트"]),
        ]
        for name, extra, fact, present, absent in cases:
            with self.subTest(name):
                run = self.generate("--launcher-url", "", *extra)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(os.path.join(self.release, "index.html"), encoding="utf-8") as f:
                    page = f.read()
                if fact:
                    self.assertIn('<span id="exe-updates">%s</span>' % fact, page)
                else:
                    self.assertNotIn("exe-updates", page)
                for words in present:
                    self.assertIn(words, page)
                for words in absent:
                    self.assertNotIn(words, page)

    def test_footer_names_where_the_mod_comes_from(self):
        cases = [
            ("https://github.com/o/r/releases/download/v1/m.jar", "커뮤니티 모드를 GitHub에서"),
            ("https://mods.example.org/m.jar", "커뮤니티 모드를 커뮤니티 서버(mods.example.org)에서"),
            ("", "Fabric API를 Modrinth에서\n받아 설치해요"),
        ]
        for url, words in cases:
            with self.subTest(url):
                run = self.generate("--launcher-url", "", "--mod-url", url)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(os.path.join(self.release, "index.html"), encoding="utf-8") as f:
                    footer = f.read().split("<footer>")[1]
                self.assertIn(words, footer)

    def test_refusals_leave_no_page(self):
        good = {"name": "Z", "default": "bramble.png"}
        cases = [
            ("an address that runs script", good, True, ["--launcher-url", "javascript:alert(1)"],
             "launcherUrl is not a web address"),
            ("a picture outside the catpack", {"name": "Z", "default": "../catpack/bramble.png"},
             True, [], "names no picture file"),
            ("a catpack without a name", {"default": "bramble.png"}, True, [], "has no name"),
            ("a contact that runs script", good, True, ["--contact", "javascript:alert(1)"],
             "the contact is not a web address"),
            ("a mod address that runs script", good, True, ["--mod-url", "javascript:alert(1)"],
             "the mod's address is not a web address"),
            ("an unknown signing case", good, True, ["--signer", "CN=Z", "--signing", "ev"],
             "--signing is bought or self-made"),
            ("no exe in the release", good, False, [], "ZELKORA-Setup.exe"),
        ]
        for name, doc, exe, extra, reason in cases:
            with self.subTest(name):
                with open(os.path.join(self.catpack, "catpack.json"), "w", encoding="utf-8") as f:
                    json.dump(doc, f)
                if not exe:
                    os.remove(os.path.join(self.release, "ZELKORA-Setup.exe"))
                run = self.generate("--launcher-url", "", *extra)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertEqual([n for n in os.listdir(self.release) if n != "ZELKORA-Setup.exe"],
                                 [])


class SigningCase(unittest.TestCase):
    """Which signing case a certificate is, as release.sh asks before the
    page is written: a self-made one must never be told to players as a name
    that Windows shows."""

    def test_table(self):
        with tempfile.TemporaryDirectory() as tmp:
            make_certificates(tmp)
            path = lambda name: os.path.join(tmp, name)
            with open(path("chain.pem"), "wb") as out:
                for name in ("signer.pem", "ca.pem"):
                    with open(path(name), "rb") as f:
                        out.write(f.read())
            with open(path("unsigned.exe"), "wb") as f:
                f.write(program_bytes(64 * 1024))
            subprocess.run(["osslsigncode", "sign", "-certs", "chain.pem", "-key", "signer.key",
                            "-h", "sha256", "-in", "unsigned.exe", "-out", "signed.exe"],
                           cwd=tmp, check=True, capture_output=True)
            cases = [
                ("a self-issued certificate", ["ca.pem"], 0, "self-made"),
                ("a chain ending in its own root", ["chain.pem"], 0, "self-made"),
                ("that chain, its root trusted", ["--roots", "ca.pem", "chain.pem"], 0, "bought"),
                ("an unknown issuer, key in a file", ["signer.pem"], 0, "self-made"),
                ("an unknown issuer, key on a token", ["--token", "signer.pem"], 0, "bought"),
                ("a signed exe", ["signed.exe"], 0, "self-made"),
                ("a signed exe, its root trusted", ["--roots", "ca.pem", "signed.exe"], 0, "bought"),
                ("an exe without a signature", ["unsigned.exe"], 1, ""),
                ("no certificate", ["signer.key"], 1, ""),
            ]
            for name, args, status, case in cases:
                with self.subTest(name):
                    run = subprocess.run(["bash", SIGNING_CASE, *args], cwd=tmp,
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, status, run.stderr)
                    self.assertEqual(run.stdout.partition(":")[0], case, run.stdout)


    def test_release_refuses_a_case_it_cannot_use(self):
        # Before anything is built: the page must never name a case that
        # no certificate stands behind.
        release_sh = os.path.join(TOP, "release", "release.sh")
        with tempfile.TemporaryDirectory() as tmp:
            config = os.path.join(tmp, "community.json")
            with open(config, "w", encoding="utf-8") as f:
                f.write("{}")
            for args, reason in ((["--signing", "ev"], "--signing is bought or self-made, not ev"),
                                 (["--signing", "bought"], "--signing needs a certificate")):
                with self.subTest(args=args):
                    run = subprocess.run(["bash", release_sh, "--config", config, *args,
                                          "--out", os.path.join(tmp, "out")],
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertIn(reason, run.stderr)
                    self.assertFalse(os.path.exists(os.path.join(tmp, "out")))


class SignerName(unittest.TestCase):
    """The name Windows shows for a signer, from the subject line that openssl
    prints for a certificate, in the form the release command reads."""

    def test_table(self):
        display_name = load_generator()["display_name"]
        cases = [
            ("/CN=BrambleHolt 커뮤니티/O=BrambleHolt", "BrambleHolt 커뮤니티"),
            ("/O=ZELKORA, Inc./C=KR/CN=ZELKORA Games", "ZELKORA Games"),
            ("/CN=ZELKORA, Inc. 커뮤니티/O=ZELKORA", "ZELKORA, Inc. 커뮤니티"),
            ("/C=KR/O=Only An Organisation", "Only An Organisation"),
            ("/OU=Team+O=Org/C=KR", "Team"),
            ("/emailAddress=admin@example.org", "admin@example.org"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for subj, name in cases:
                with self.subTest(subj):
                    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", "key.pem",
                                    "-out", "cert.pem", "-days", "1", "-utf8", "-subj", subj],
                                   cwd=tmp, check=True, capture_output=True)
                    subject = subprocess.run(
                        ["openssl", "x509", "-in", "cert.pem", "-noout", "-subject",
                         "-nameopt", "utf8,sep_comma_plus"],
                        cwd=tmp, check=True, capture_output=True, text=True).stdout
                    self.assertEqual(display_name(subject), name, subject)


if __name__ == "__main__":
    unittest.main()
