"""release/update-keys.html in Debian's headless Chromium, driven by
tests/browser/drive_page.js: keys made, certified and a statement signed
with the browser's WebCrypto, read back by release/update-keys.sh and the
other way round, and each statement checked by the program's own
verify_statement (statement_check.py). Nothing may leave the machine."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
PAGE = os.path.join(TOP, "release", "update-keys.html")
DRIVER = os.path.join(TOP, "tests", "browser", "drive_page.js")
TOOL = os.path.join(TOP, "release", "update-keys.sh")
sys.path.insert(0, HERE)
from statement_check import Host, verify_statement  # noqa: E402

RELEASE_PASS = "릴리스 키의 긴 암호 하나"
RECOVERY_PASS = "recovery passphrase, long"


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def exe_bytes(version):
    """Enough of an exe for the page: its version block's texts."""
    return (b"MZ" + bytes(300) + utf16z("FileVersion") + utf16z(version) +
            bytes((i * 7) % 251 for i in range(5000)))


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        for name, text in (("release.pass", RELEASE_PASS), ("recovery.pass", RECOVERY_PASS)):
            with open(os.path.join(cls.tmp, name), "w", encoding="utf-8") as f:
                f.write(text + "\n")
        cls.host = Host()

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        shutil.rmtree(cls.tmp)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def drive(self, plan):
        plan_file = self.path("plan.json")
        with open(plan_file, "w", encoding="utf-8") as f:
            json.dump(plan, f, ensure_ascii=False)
        r = subprocess.run(["node", DRIVER, PAGE, plan_file], capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, "the browser did not run (chromium and tests/browser's "
                                          "packages: bash scripts/install-deps.sh):\n" + r.stderr)
        report = json.loads(r.stdout)
        self.assertEqual(report["blocked"], [])
        self.assertEqual([u for u in report["requests"] if not u.startswith(("file:", "blob:", "data:"))], [])
        self.assertEqual(report["errors"], [])
        return report["texts"]

    def tool(self, *args):
        r = subprocess.run(["bash", TOOL, *args], capture_output=True, text=True, start_new_session=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def document(self, keys):
        path = self.path("config.json")
        with open(path, "w") as f:
            # A host with no statement yet: a first signed release.
            json.dump({"serverAddress": "play.example.org", "updateKeys": keys,
                       "launcherUrl": self.host.base + "/download/ZELKORA-Setup.exe"}, f)
        return path

    def page_keys(self):
        """Two keys made by the page, saved as files."""
        texts = self.drive([
            {"fill": "new-release-pass", "value": RELEASE_PASS},
            {"fill": "new-release-pass2", "value": RELEASE_PASS},
            {"fill": "new-recovery-pass", "value": RECOVERY_PASS},
            {"fill": "new-recovery-pass2", "value": RECOVERY_PASS},
            {"click": "new-make"}, {"wait": "new-result"}, {"text": "new-error"},
            {"text": "new-keys"}, {"text": "new-paper"},
            {"save": "new-release-link", "to": self.path("page-release-key.json")},
            {"save": "new-recovery-link", "to": self.path("page-recovery-key.json")},
        ])
        self.assertEqual(texts[0], "")
        return texts[1], texts[2]

    def test_keys_made_in_the_page_are_read_by_the_shell_tool(self):
        update_keys, paper = self.page_keys()
        release = json.loads(slurp(self.path("page-release-key.json")))
        recovery = json.loads(slurp(self.path("page-recovery-key.json")))
        self.assertEqual(update_keys, '"updateKeys": ["%s", "%s"]' % (release["public"], recovery["public"]))
        self.assertGreaterEqual(release["iterations"], 600000)
        self.assertNotIn(RELEASE_PASS, json.dumps(release, ensure_ascii=False))
        config = self.document([release["public"], recovery["public"]])
        self.tool("check", config)
        exe = self.path("ZELKORA-Setup.exe")
        with open(exe, "wb") as f:
            f.write(exe_bytes("2027.1.3"))
        out = self.path("shell.sig")
        self.tool("sign", "--key", self.path("page-release-key.json"), "--pass-file", self.path("release.pass"),
                  "--config", config, "--exe", exe, "--version", "2027.1.3", "--allow-http", "--out", out)
        verify_statement(self, config, out, exe)
        # The page's paper backup, restored by the shell tool.
        with open(self.path("paper.txt"), "w", encoding="utf-8") as f:
            f.write(paper)
        self.tool("restore", self.path("paper.txt"), "--out", self.path("restored-key.json"),
                  "--pass-file", self.path("recovery.pass"))
        self.assertEqual(json.loads(slurp(self.path("restored-key.json")))["public"], recovery["public"])

    def shell_keys(self, name):
        folder = self.path(name)
        self.tool("new", folder, "--pass-file", self.path("release.pass"),
                  "--recovery-pass-file", self.path("recovery.pass"))
        return (os.path.join(folder, "release-key.json"), os.path.join(folder, "recovery-key.json"))

    def draft(self, config, version, exe_data):
        """The unsigned statement and exe that a draft holds."""
        exe = self.path("draft.exe")
        with open(exe, "wb") as f:
            f.write(exe_data)
        unsigned = self.path("ZELKORA-Setup.exe.statement")
        jar = self.path("brambleholt-ui.jar")
        with open(jar, "wb") as f:
            f.write(b"PK a jar")
        self.tool("statement", "--config", config, "--exe", exe, "--jar", jar, "--mod-url",
                  "https://host.example/brambleholt-ui.jar", "--version", version, "--allow-http", "--out", unsigned)
        return unsigned, jar

    def sign_in_page(self, key, passphrase, exe, unsigned, out):
        return self.drive([
            {"files": "sign-key", "paths": [key]}, {"fill": "sign-pass", "value": passphrase},
            {"files": "sign-exe", "paths": [exe]}, {"files": "sign-statement", "paths": [unsigned]},
            {"click": "sign-make"}, {"wait": "sign-result"}, {"text": "sign-error"},
        ] + ([{"save": "sign-link", "to": out}] if out else []))

    def test_the_page_signs_the_drafts_statement_for_the_exe_to_upload(self):
        release, recovery = self.shell_keys("shell-sign")
        config = self.document([json.loads(slurp(k))["public"] for k in (release, recovery)])
        built = exe_bytes("2027.2.0")
        unsigned, jar = self.draft(config, "2027.2.0", built)
        # As signtool leaves it: the same exe with a signature at its end.
        cases = [("unsigned", built), ("signed with signtool", built + b"\x30\x82 a signature")]
        for name, data in cases:
            with self.subTest(name):
                exe = self.path("ZELKORA-Setup.exe")
                with open(exe, "wb") as f:
                    f.write(data)
                out = self.path("ZELKORA-Setup.exe.sig")
                texts = self.sign_in_page(release, RELEASE_PASS, exe, unsigned, out)
                self.assertEqual(texts[0], "")
                verify_statement(self, config, out, exe, jar)
                fields = json.loads(slurp(out).split(b"\n")[1])
                draft = json.loads(slurp(unsigned).split(b"\n")[1])
                self.assertEqual(fields["exe"]["sha256"], hashlib.sha256(data).hexdigest())
                self.assertEqual((fields["version"], fields["mod"]), (draft["version"], draft["mod"]))
                self.assertEqual(fields["expires"] - fields["issued"], draft["expires"] - draft["issued"])

    def test_refusals_are_clear_korean_and_save_nothing(self):
        release, recovery = self.shell_keys("shell-refuse")
        config = self.document([json.loads(slurp(k))["public"] for k in (release, recovery)])
        built = exe_bytes("2027.3.0")
        unsigned, _ = self.draft(config, "2027.3.0", built)
        exe = self.path("ZELKORA-Setup.exe")
        cases = [
            ("wrong passphrase", "not the right passphrase", built, "암호가 틀렸습니다"),
            ("another version", RELEASE_PASS, exe_bytes("2027.2.9"), "버전 2027.3.0이(가) 아닙니다"),
            ("another exe of that size", RELEASE_PASS, built[:-1] + b"x", "명세서의 exe"),
        ]
        for name, passphrase, data, message in cases:
            with self.subTest(name):
                with open(exe, "wb") as f:
                    f.write(data)
                (error,) = self.sign_in_page(release, passphrase, exe, unsigned, None)
                self.assertIn(message, error)

    def test_a_rotation_certified_in_the_page_is_taken_by_a_build_of_the_old_keys(self):
        release, recovery = self.shell_keys("shell-rotate")
        config = self.document([json.loads(slurp(k))["public"] for k in (release, recovery)])
        texts = self.drive([
            {"fill": "rot-pass", "value": RELEASE_PASS}, {"fill": "rot-pass2", "value": RELEASE_PASS},
            {"click": "rot-make"}, {"wait": "rot-result"}, {"text": "rot-error"},
            {"save": "rot-link", "to": self.path("new-release-key.json")},
        ])
        self.assertEqual(texts[0], "")
        texts = self.drive([
            {"files": "cert-recovery", "paths": [recovery]}, {"fill": "cert-pass", "value": RECOVERY_PASS},
            {"files": "cert-new", "paths": [self.path("new-release-key.json")]},
            {"click": "cert-make"}, {"wait": "cert-result"}, {"text": "cert-error"}, {"text": "cert-line"},
            {"save": "cert-link", "to": self.path("certified-key.json")},
        ])
        self.assertEqual(texts[0], "")
        self.assertEqual(json.loads(slurp(self.path("certified-key.json")))["certs"], [texts[1]])
        exe = self.path("ZELKORA-Setup.exe")
        with open(exe, "wb") as f:
            f.write(exe_bytes("2027.4.0"))
        out = self.path("rotated.sig")
        self.tool("sign", "--key", self.path("certified-key.json"), "--pass-file", self.path("release.pass"),
                  "--config", config, "--exe", exe, "--version", "2027.4.0", "--allow-http", "--out", out)
        verify_statement(self, config, out, exe)


if __name__ == "__main__":
    unittest.main()
