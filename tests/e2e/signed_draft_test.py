"""The GitHub road for an exe signed on the admin's PC, end to end against
the GitHub stand-in: publish-github.sh --draft-only leaves a complete draft,
osslsigncode plays the admin's signtool on the exe downloaded from it, the
signed file goes into the draft as ZELKORA-Setup.signed.exe, and
--publish-signed-draft checks it, publishes the release and writes the
release folder. A signature over other bytes changes nothing on GitHub."""
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from adopt_signed_test import SIGNER, make_signer, sign
from check_live_test import program_bytes
from github_standin import GitHub
from publish_github_test import write_sums

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
PUBLISH = os.path.join(TOP, "release", "publish-github.sh")
COMMIT = "c0ffee" + "0" * 34
TAG = "v2026.12.1"
EXE, SIGNED = "ZELKORA-Setup.exe", "ZELKORA-Setup.signed.exe"
ASSETS = ["BUILDINFO", "SHA256SUMS", EXE, "brambleholt-ui.jar", "manifest.json"]
LAYOUT = sorted(ASSETS + ["RELEASE.txt", "ZELKORA-Setup.unsigned.exe", "bramble.png", "config.json",
                          "index.html"])
CONTACT = "https://discord.gg/zelkora"


class SignedDraft(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="zelkora-signer-")
        make_signer(cls.keys)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    def setUp(self):
        self.github = GitHub()
        self.addCleanup(self.github.stop)
        self.tmp = tempfile.mkdtemp(prefix="zelkora-signed-draft-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.previous = self.github.add_release("v2026.11.3", "a" * 40, [(EXE, b"MZ old")])
        latest = "https://github.com/%s/releases/latest/download/" % self.github.repo
        self.config = os.path.join(self.tmp, "config.json")
        with open(self.config, "w") as f:
            json.dump({"serverAddress": "play.zelkora.kr:25565", "modUrl": "",
                       "manifestUrl": latest + "manifest.json", "launcherUrl": latest + EXE}, f)
        # The release folder as the build job leaves it, unsigned: the
        # linker sets no PE checksum.
        self.exe = program_bytes(256 * 1024)
        dist = self.path("dist")
        os.mkdir(dist)
        with open(self.config, "rb") as f:
            config = f.read()
        files = {
            EXE: self.exe, "config.json": config, "brambleholt-ui.jar": b"PK\x03\x04 jar",
            "manifest.json": json.dumps({"url": "https://github.com/%s/releases/download/%s/"
                                         "brambleholt-ui.jar" % (self.github.repo, TAG),
                                         "sha1": "0" * 40}).encode(),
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
        self.out = self.path("out")

    def path(self, name):
        return os.path.join(self.tmp, name)

    def publish(self, *args):
        run = subprocess.run(["bash", PUBLISH, *args, "--repo", self.github.repo, "--tag", TAG,
                              "--api", self.github.base("api")], capture_output=True, text=True,
                             env=dict(os.environ, GITHUB_TOKEN=self.github.token), timeout=300)
        self.assertEqual(self.github.violations, [])
        return run

    def publish_signed(self):
        return self.publish("--publish-signed-draft", "--out", self.out, "--config", self.config,
                            "--contact", CONTACT)

    def upload_signed(self, exe):
        """The admin's part: the draft's exe, signed, back into the draft."""
        drafted = next(a["data"] for a in self.draft["assets"] if a["name"] == EXE)
        self.assertEqual(drafted, self.exe)
        with open(self.path("download.exe"), "wb") as f:
            f.write(exe)
        sign(self.keys, self.path("download.exe"), self.path("signed.exe"))
        with open(self.path("signed.exe"), "rb") as f:
            signed = f.read()
        with self.github.lock:
            self.github._new_asset(self.draft, SIGNED, signed, "uploaded")
        return signed

    def snapshot(self):
        return [(r["id"], r["draft"], r["body"], [(a["id"], a["name"], a["data"]) for a in r["assets"]])
                for r in self.github.releases_of(TAG)]

    def assert_published(self, signed):
        releases = self.github.releases_of(TAG)
        self.assertEqual([r["draft"] for r in releases], [False])
        release = releases[0]
        self.assertEqual(self.github.latest, release["id"])
        self.assertEqual(self.github.tags[TAG], COMMIT)
        assets = {a["name"]: a["data"] for a in release["assets"]}
        self.assertEqual(sorted(assets), ASSETS)
        self.assertEqual(assets[EXE], signed)
        self.assertIn("%s  %s\n" % (hashlib.sha256(signed).hexdigest(), EXE), assets["SHA256SUMS"].decode())
        self.assertIn("서명: CN=%s,O=BrambleHolt" % SIGNER, release["body"])

        # The release folder, as release.sh lays one out, for the page and
        # the live check.
        self.assertEqual(sorted(os.listdir(self.out)), LAYOUT)
        check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=self.out,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        with open(os.path.join(self.out, "ZELKORA-Setup.unsigned.exe"), "rb") as f:
            self.assertEqual(f.read(), self.exe)
        for name in ASSETS:
            with open(os.path.join(self.out, name), "rb") as f:
                if name != "SHA256SUMS":
                    self.assertEqual(f.read(), assets[name], name)
        with open(os.path.join(self.out, "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn(hashlib.sha256(signed).hexdigest(), page)
        self.assertIn('<span id="exe-signer">%s</span>' % SIGNER, page)
        self.assertIn(CONTACT, page)

    def test_a_signed_draft_is_published_and_again_is_already_published(self):
        signed = self.upload_signed(self.exe)
        run = self.publish_signed()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assert_published(signed)
        before = len(self.github.log)
        run = self.publish_signed()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("Already published", run.stdout)
        self.assertEqual([m for _, m, _ in self.github.log[before:] if m != "GET"], [])
        self.assert_published(signed)

    def test_a_release_fetched_from_github_is_checked_and_made_again_whole(self):
        signed = self.upload_signed(self.exe)
        self.assertEqual(self.publish_signed().returncode, 0)
        release = self.github.release_by_tag(TAG)
        asset = {a["name"]: a for a in release["assets"]}
        fetched = self.path("fetched")
        run = self.publish("--fetch", "--out", fetched, "--config", self.config, "--contact", CONTACT)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("Pre-release: no", run.stdout)
        # The folder that publishing left, byte for byte: page and notes too.
        for name in LAYOUT:
            with open(os.path.join(fetched, name), "rb") as f, open(os.path.join(self.out, name), "rb") as g:
                self.assertEqual(f.read(), g.read(), name)

        other = bytearray(self.exe)
        other[0x300] ^= 1
        cases = [
            # Changed on GitHub after publishing: refused, whatever else holds.
            ("a file that is not its SHA256SUMS'", "brambleholt-ui.jar", b"PK\x03\x04 other", False,
             "brambleholt-ui.jar in the release does not match its SHA256SUMS"),
            ("another exe with SHA256SUMS to match", EXE, bytes(other), True,
             "is not the build that its BUILDINFO records"),
        ]
        for name, file, data, resum, message in cases:
            with self.subTest(name):
                saved = {n: a["data"] for n, a in asset.items()}
                asset[file]["data"] = data
                if resum:
                    sums = asset["SHA256SUMS"]["data"].decode().replace(
                        hashlib.sha256(saved[file]).hexdigest(), hashlib.sha256(data).hexdigest())
                    asset["SHA256SUMS"]["data"] = sums.encode()
                try:
                    run = self.publish("--fetch", "--out", self.path("fetched-" + file), "--config", self.config)
                finally:
                    for n, d in saved.items():
                        asset[n]["data"] = d
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(self.path("fetched-" + file)))
        self.assertEqual(signed, asset[EXE]["data"])

    def test_the_same_build_signed_at_another_time_is_already_published(self):
        signed = self.upload_signed(self.exe)
        self.assertEqual(self.publish_signed().returncode, 0)
        # A second press for the version: the same build, whose signature
        # (a new timestamp) has other bytes; or another build.
        cases = [("signed again", len(signed) - 16, 0, "Already published"),
                 ("another build", 0x300, 1, "exists already and is not this build")]
        for name, at, status, message in cases:
            with self.subTest(name):
                again = self.path("again-" + name.replace(" ", "-"))
                shutil.copytree(self.out, again)
                exe = bytearray(signed)
                exe[at] ^= 1
                with open(os.path.join(again, EXE), "wb") as f:
                    f.write(exe)
                os.remove(os.path.join(again, "SHA256SUMS"))
                write_sums(again)
                before = len(self.github.log)
                run = self.publish(again)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(message, run.stdout + run.stderr)
                self.assertEqual([m for _, m, _ in self.github.log[before:] if m != "GET"], [])
                self.assert_published(signed)

    def test_a_signature_over_other_bytes_leaves_the_draft_as_it_was(self):
        other = bytearray(self.exe)
        other[0x300] ^= 1
        self.upload_signed(bytes(other))
        before, calls = self.snapshot(), len(self.github.log)
        run = self.publish_signed()
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("differs from the release's exe from byte 769 on", run.stderr)
        self.assertEqual(self.snapshot(), before)
        self.assertEqual([m for _, m, _ in self.github.log[calls:] if m != "GET"], [])
        self.assertFalse(os.path.exists(self.out))

    def test_a_run_stopped_halfway_is_finished_by_the_next(self):
        signed = self.upload_signed(self.exe)
        # The unsigned exe is gone, the signed one not yet renamed in.
        for _ in range(5):
            self.github.fail("rename", "502")
        run = self.publish_signed()
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual(sorted(a["name"] for a in self.draft["assets"]),
                         sorted(set(ASSETS) - {EXE} | {SIGNED}))
        # Answers lost on the way change nothing either.
        self.github.fail("rename", "lost")
        self.github.fail("patch", "lost")
        self.github.fail("asset", "drop")
        run = self.publish_signed()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assert_published(signed)

    def test_a_signed_pre_release_stays_a_pre_release(self):
        self.draft["prerelease"] = True
        self.upload_signed(self.exe)
        run = self.publish_signed()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        release = self.github.release_by_tag(TAG)
        self.assertEqual((release["draft"], release["prerelease"]), (False, True))
        self.assertEqual(self.github.latest, self.previous["id"])

    def test_without_a_signed_file_nothing_changes(self):
        before = self.snapshot()
        run = self.publish_signed()
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("has no ZELKORA-Setup.signed.exe", run.stderr)
        self.assertEqual(self.snapshot(), before)


if __name__ == "__main__":
    unittest.main()
