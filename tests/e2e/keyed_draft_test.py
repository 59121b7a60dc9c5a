"""A keyed release on the GitHub road, signed on the admin's PC, against
the GitHub stand-in: the draft holds the exe and the unsigned statement; the
admin uploads the exe signed with signtool (osslsigncode plays it), or not,
and the statement signed for that exe; "publish signed draft" publishes
only when the statement verifies with the document's keys for the exact exe
to publish, and otherwise leaves the draft exactly as it was."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from adopt_signed_test import make_signer, sign
from check_live_test import program_bytes
from github_standin import GitHub
from publish_github_test import write_sums

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
from statement_check import sign_body, verify_statement  # noqa: E402

PUBLISH = os.path.join(TOP, "release", "publish-github.sh")
UPDATE_KEYS = os.path.join(TOP, "release", "update-keys.sh")
COMMIT = "c0ffee" + "0" * 34
TAG = "v2026.12.1"
EXE, SIGNED = "ZELKORA-Setup.exe", "ZELKORA-Setup.signed.exe"
SIG, UNSIGNED = "ZELKORA-Setup.exe.sig", "ZELKORA-Setup.exe.statement"
JAR = "brambleholt-ui.jar"
PASS = "the release key's passphrase"


def statement_body(exe, jar, jar_url):
    return (b"zelkora-update-statement 1\n" + json.dumps(
        {"product": "ZELKORA-Setup", "version": "2026.12.1", "issued": 1767225600,
         "expires": 1767225600 + 180 * 86400,
         "exe": {"name": EXE, "size": len(exe), "sha256": hashlib.sha256(exe).hexdigest()},
         "mod": {"url": jar_url, "size": len(jar), "sha256": hashlib.sha256(jar).hexdigest(),
                 "sha1": hashlib.sha1(jar).hexdigest()}}, separators=(",", ":")).encode() + b"\n")


class KeyedSignedDraft(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="zelkora-keyed-draft-")
        make_signer(cls.keys)
        cls.pass_file = os.path.join(cls.keys, "update.pass")
        with open(cls.pass_file, "w") as f:
            f.write(PASS + "\n")
        for name in ("ours", "foreign"):
            subprocess.run(["bash", UPDATE_KEYS, "new", os.path.join(cls.keys, name), "--pass-file",
                            cls.pass_file], check=True, capture_output=True)
        cls.release_key = os.path.join(cls.keys, "ours", "release-key.json")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    def setUp(self):
        self.github = GitHub()
        self.addCleanup(self.github.stop)
        self.tmp = tempfile.mkdtemp(prefix="zelkora-keyed-draft-run-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        latest = "https://github.com/%s/releases/latest/download/" % self.github.repo
        self.jar_url = "https://github.com/%s/releases/download/%s/%s" % (self.github.repo, TAG, JAR)
        keys = []
        for role in ("release", "recovery"):
            with open(os.path.join(self.keys, "ours", role + "-key.json")) as f:
                keys.append(json.load(f)["public"])
        self.config = os.path.join(self.tmp, "config.json")
        with open(self.config, "w") as f:
            json.dump({"serverAddress": "play.zelkora.kr:25565", "launcherUrl": latest + EXE,
                       "manifestUrl": latest + "manifest.json", "updateKeys": keys}, f)
        self.exe = program_bytes(256 * 1024)
        self.jar = b"PK\x03\x04 jar"
        dist = os.path.join(self.tmp, "dist")
        os.mkdir(dist)
        with open(self.config, "rb") as f:
            config = f.read()
        files = {
            EXE: self.exe, "config.json": config, JAR: self.jar,
            "manifest.json": json.dumps({"url": self.jar_url, "sha1": hashlib.sha1(self.jar).hexdigest()}).encode(),
            UNSIGNED: statement_body(self.exe, self.jar, self.jar_url),
            "RELEASE.txt": b"ZELKORA-Setup 2026.12.1\nSigned:     no\n",
            "BUILDINFO": ("Format: ZELKORA-Setup buildinfo 1\nVersion: 2026.12.1\nCommit: %s\n"
                          "Commit-State: clean\nConfig-SHA256: %s\nGitHub-API: https://api.github.com\n"
                          "Modrinth-API: https://api.modrinth.com\nExe-SHA256: %s\n"
                          % (COMMIT, hashlib.sha256(config).hexdigest(),
                             hashlib.sha256(self.exe).hexdigest())).encode(),
        }
        for name, data in files.items():
            with open(os.path.join(dist, name), "wb") as f:
                f.write(data)
        write_sums(dist)
        run = self.publish(dist, "--draft-only")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.draft = self.github.release_by_tag(TAG)
        self.assertIn(UNSIGNED, [a["name"] for a in self.draft["assets"]])
        self.out = os.path.join(self.tmp, "out")

    def publish(self, *args):
        run = subprocess.run(["bash", PUBLISH, *args, "--repo", self.github.repo, "--tag", TAG,
                              "--api", self.github.base("api")], capture_output=True, text=True,
                             env=dict(os.environ, GITHUB_TOKEN=self.github.token), timeout=300)
        self.assertEqual(self.github.violations, [])
        return run

    def upload(self, name, data):
        with self.github.lock:
            self.github._new_asset(self.draft, name, data, "uploaded")

    def authenticode(self):
        with open(os.path.join(self.tmp, "download.exe"), "wb") as f:
            f.write(self.exe)
        sign(self.keys, os.path.join(self.tmp, "download.exe"), os.path.join(self.tmp, "signed.exe"))
        with open(os.path.join(self.tmp, "signed.exe"), "rb") as f:
            return f.read()

    def statement_for(self, exe, key=None):
        body = statement_body(exe, self.jar, self.jar_url)
        return body + sign_body(key or self.release_key, PASS, body)

    def snapshot(self):
        return [(r["id"], r["draft"], r["body"], [(a["id"], a["name"], a["data"]) for a in r["assets"]])
                for r in self.github.releases_of(TAG)]

    def publish_signed(self):
        return self.publish("--publish-signed-draft", "--out", self.out, "--config", self.config)

    def test_published_with_the_statement_for_the_exe_players_get(self):
        for name, authenticode in (("signed with signtool", True), ("without a certificate", False)):
            with self.subTest(name):
                if name != "signed with signtool":
                    self.tearDown_github()
                exe = self.authenticode() if authenticode else self.exe
                if authenticode:
                    self.upload(SIGNED, exe)
                self.upload(SIG, self.statement_for(exe))
                run = self.publish_signed()
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                (release,) = self.github.releases_of(TAG)
                self.assertFalse(release["draft"])
                assets = {a["name"]: a["data"] for a in release["assets"]}
                self.assertEqual(sorted(assets), sorted(["BUILDINFO", "SHA256SUMS", EXE, JAR, "manifest.json", SIG]))
                self.assertEqual(assets[EXE], exe)
                verify_statement(self, self.config, os.path.join(self.out, SIG), os.path.join(self.out, EXE),
                                 os.path.join(self.out, JAR))
                with open(os.path.join(self.out, "index.html"), encoding="utf-8") as f:
                    self.assertIn('<span id="exe-updates">서명된 업데이트만 받음</span>', f.read())

    def tearDown_github(self):
        """A fresh stand-in and draft, for the second case of a table."""
        self.github.stop()
        self.setUp()

    def test_a_statement_that_does_not_hold_leaves_the_draft_as_it_was(self):
        signed = self.authenticode()
        cases = [
            ("over the unsigned exe while the signed one is uploaded", True, self.statement_for(self.exe),
             "names another exe than the one to publish"),
            ("by a key the document does not name", True,
             self.statement_for(signed, os.path.join(self.keys, "foreign", "release-key.json")),
             "does not verify with the document's updateKeys"),
            ("over other bytes", True, self.statement_for(signed).replace(b"2026.12.1", b"2026.12.2", 1),
             "does not verify"),
            ("missing", True, None, "has no %s" % SIG),
        ]
        for name, authenticode, statement, message in cases:
            with self.subTest(name):
                self.tearDown_github()
                if authenticode:
                    self.upload(SIGNED, signed)
                if statement is not None:
                    self.upload(SIG, statement)
                before, calls = self.snapshot(), len(self.github.log)
                run = self.publish_signed()
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(message, run.stderr)
                self.assertEqual(self.snapshot(), before)
                self.assertEqual([m for _, m, _ in self.github.log[calls:] if m != "GET"], [])
                self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
