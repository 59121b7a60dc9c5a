"""Signed updates through the release command: a document with updateKeys
released with --update-key, its statement checked by the program's own
verify_statement, the exe installed and updated as a player's copy does
(natively or under Wine, as the runner says), a rotation to a new release
key that an installed copy follows across two releases it skipped, and a
statement signed again with --refresh-statement. What would lock players
out is refused before the build."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import RUNNER, Machine, Services
from release_test import BASE, DOC, MOD_BYTES, MOD_URL, RUNS_THE_EXE, release, upload_routes

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
UPDATE_KEYS = os.path.join(TOP, "release", "update-keys.sh")
sys.path.insert(0, HERE)
from statement_check import verify_statement  # noqa: E402

PASS = "the release key's passphrase"
RECOVERY_PASS = "the recovery key's own passphrase"
SIG = "ZELKORA-Setup.exe.sig"


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def keys_tool(*args):
    r = subprocess.run(["bash", UPDATE_KEYS, *args], capture_output=True, text=True,
                       start_new_session=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


class KeyFiles:
    """A community's two keys, and the documents that name them."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.pass_file = os.path.join(tmp, "update.pass")
        self.recovery_pass = os.path.join(tmp, "recovery.pass")
        for path, text in ((self.pass_file, PASS), (self.recovery_pass, RECOVERY_PASS)):
            with open(path, "w") as f:
                f.write(text + "\n")
        self.dir = os.path.join(tmp, "keys")
        keys_tool("new", self.dir, "--pass-file", self.pass_file, "--recovery-pass-file", self.recovery_pass)
        self.release = os.path.join(self.dir, "release-key.json")
        self.recovery = os.path.join(self.dir, "recovery-key.json")

    @staticmethod
    def public(path):
        return json.loads(slurp(path))["public"]

    def document(self, name, keys):
        path = os.path.join(self.tmp, name)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(dict(DOC, updateKeys=[self.public(k) for k in keys]), f)
        return path


@unittest.skipUnless(*RUNS_THE_EXE)
class KeyedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zelkora-keyed-")
        cls.keys = KeyFiles(cls.tmp)
        cls.jar = os.path.join(cls.tmp, "brambleholt-ui.jar")
        with open(cls.jar, "wb") as f:
            f.write(MOD_BYTES)
        cls.config = cls.keys.document("community.json", [cls.keys.release, cls.keys.recovery])
        # The community host, with nothing on it yet: the first signed release.
        cls.services = Services(launcher=RUNNER.launcher)
        cls.dist = os.path.join(cls.tmp, "releases", "2027.1.1")
        cls.result = cls.release_to(cls.dist, "2027.1.1", cls.config, cls.keys.release)

    @classmethod
    def release_to(cls, dist, version, config, key):
        return release("--config", config, "--version", version, "--allow-http", "--mod", cls.jar,
                       "--mod-url", MOD_URL, "--update-key", key,
                       "--update-key-pass-file", cls.keys.pass_file,
                       "--github-api", BASE, "--modrinth-api", BASE, "--out", dist)

    @classmethod
    def tearDownClass(cls):
        cls.services.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.services.control(routes={})

    def publish(self, dist):
        self.services.control(program=os.path.join(dist, "ZELKORA-Setup.exe"), routes=upload_routes(dist))

    def community_paths(self):
        return [p for p in self.services.paths() if p.startswith("/download/")]

    def test_the_release_folder_holds_a_statement_the_program_takes(self):
        d = self.dist
        verify_statement(self, os.path.join(d, "config.json"), os.path.join(d, SIG),
                         os.path.join(d, "ZELKORA-Setup.exe"), os.path.join(d, "brambleholt-ui.jar"))
        fields = json.loads(slurp(os.path.join(d, SIG)).split(b"\n")[1])
        self.assertEqual((fields["version"], fields["expires"] - fields["issued"]), ("2027.1.1", 180 * 86400))
        self.assertEqual(fields["mod"]["url"], MOD_URL)
        sums = slurp(os.path.join(d, "SHA256SUMS")).decode()
        self.assertIn("%s  %s\n" % (hashlib.sha256(slurp(os.path.join(d, SIG))).hexdigest(), SIG), sums)
        notes = slurp(os.path.join(d, "RELEASE.txt")).decode()
        uploads = [line.split(" -> ")[0].strip() for line in notes.splitlines() if " -> " in line]
        self.assertEqual(uploads[-2:], ["ZELKORA-Setup.exe", SIG])
        self.assertIn("Updates:    signed: %s, by update key %s" % (SIG, json.loads(slurp(self.keys.release))["id"]),
                      notes)
        self.assertNotIn("warning: the document names no updateKeys", self.result.stderr)

    def test_the_installed_copy_takes_the_release_and_then_asks_for_the_statement_alone(self):
        self.publish(self.dist)
        machine = Machine()
        self.addCleanup(machine.cleanup)
        run = machine.run(machine.download(os.path.join(self.dist, "ZELKORA-Setup.exe")))
        self.assertEqual(run.status, 0, run.text)
        mods = machine.path("instances", "BrambleHolt", "minecraft", "mods")
        self.assertEqual(machine.read(mods, "brambleholt-ui.jar"), MOD_BYTES)
        self.services.clear_log()
        run = machine.run(machine.path("BrambleHolt.exe"))
        self.assertEqual(run.status, 0, run.text)
        self.assertIn("모드가 최신입니다.", run.text)
        self.assertNotIn("(주의)", run.text)
        self.assertEqual(self.community_paths(), ["/download/" + SIG])

        # Signed again with a new expiry: the same release, so nothing else
        # is fetched.
        before = slurp(os.path.join(self.dist, SIG))
        r = release("--refresh-statement", self.dist, "--update-key", self.keys.release,
                    "--update-key-pass-file", self.keys.pass_file, "--allow-http")
        self.assertEqual(r.returncode, 0, r.stderr)
        after = slurp(os.path.join(self.dist, SIG))
        self.assertNotEqual(after, before)
        self.assertEqual(json.loads(after.split(b"\n")[1])["version"], "2027.1.1")
        check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=self.dist,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.publish(self.dist)
        self.services.clear_log()
        run = machine.run(machine.path("BrambleHolt.exe"))
        self.assertEqual(run.status, 0, run.text)
        self.assertNotIn("(주의)", run.text)
        self.assertEqual(self.community_paths(), ["/download/" + SIG])

    def test_an_installed_copy_follows_a_rotation_across_two_releases_it_skipped(self):
        # The player installs the first release and stays away.
        self.publish(self.dist)
        machine = Machine()
        self.addCleanup(machine.cleanup)
        run = machine.run(machine.download(os.path.join(self.dist, "ZELKORA-Setup.exe")))
        self.assertEqual(run.status, 0, run.text)

        # The release key is replaced: a new one, certified by the recovery
        # key, in a document that keeps the recovery key.
        rotated = os.path.join(self.tmp, "rotated")
        keys_tool("new", rotated, "--release-only", "--pass-file", self.keys.pass_file)
        new_key = os.path.join(rotated, "release-key.json")
        keys_tool("certify", "--recovery", self.keys.recovery, "--new", new_key,
                  "--pass-file", self.keys.recovery_pass)
        config = self.keys.document("rotated.json", [new_key, self.keys.recovery])
        dists = []
        for version in ("2027.2.0", "2027.3.0"):
            dist = os.path.join(self.tmp, "releases", version)
            r = self.release_to(dist, version, config, new_key)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.publish(dist)
            dists.append(dist)
        latest = dists[-1]
        self.assertIn(b"\ncert ", slurp(os.path.join(latest, SIG)))

        run = machine.run(machine.path("BrambleHolt.exe"))
        self.assertEqual(run.status, 0, run.text)
        self.assertEqual(machine.read(machine.path("BrambleHolt.exe")),
                         slurp(os.path.join(latest, "ZELKORA-Setup.exe")))
        self.services.clear_log()
        run = machine.run(machine.path("BrambleHolt.exe"))
        self.assertEqual(run.status, 0, run.text)
        self.assertNotIn("(주의)", run.text)
        self.assertEqual(self.community_paths(), ["/download/" + SIG])


class KeyedRefusals(unittest.TestCase):
    """Each refused before the build, with its reason, writing nothing."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zelkora-keyed-bad-")
        cls.keys = KeyFiles(cls.tmp)
        cls.services = Services()
        cls.foreign = os.path.join(cls.tmp, "foreign")
        keys_tool("new", cls.foreign, "--release-only", "--pass-file", cls.keys.pass_file)
        with open(os.path.join(cls.tmp, "wrong.pass"), "w") as f:
            f.write("not the passphrase\n")

    @classmethod
    def tearDownClass(cls):
        cls.services.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_refusals(self):
        k, p = self.keys, lambda name: os.path.join(self.tmp, name)
        keyed = k.document("keyed.json", [k.release, k.recovery])
        keyless = p("keyless.json")
        with open(keyless, "w") as f:
            json.dump(DOC, f)
        off_curve = p("off-curve.json")
        good = k.public(k.release)
        with open(off_curve, "w") as f:
            json.dump(dict(DOC, updateKeys=[good, good[:64] + "%064x" % (int(good[64:], 16) ^ 1)]), f)
        key = ["--update-key", k.release, "--update-key-pass-file", k.pass_file]
        live = (b"zelkora-update-statement 1\n" + json.dumps(
            {"product": "ZELKORA-Setup", "version": "2027.5.0", "issued": 1, "expires": 2,
             "exe": {"name": "ZELKORA-Setup.exe", "size": 1, "sha256": "00" * 32}}).encode() + b"\n")
        sig_path = DOC["launcherUrl"][len(BASE):] + ".sig"
        cases = [
            ("keyed document without a key", ["--config", keyed], None, "give --update-key FILE"),
            ("key for a keyless document", ["--config", keyless, *key], None, "names no updateKeys"),
            ("key off the curve", ["--config", off_curve, *key], None, "not a point on the P-256 curve"),
            ("wrong passphrase", ["--config", keyed, "--update-key", k.release,
                                  "--update-key-pass-file", p("wrong.pass")], None, "wrong passphrase"),
            ("key the document does not trust",
             ["--config", keyed, "--update-key", os.path.join(self.foreign, "release-key.json"),
              "--update-key-pass-file", k.pass_file], None, "neither in the document's updateKeys"),
            ("version not above the live one", ["--config", keyed, *key, "--version", "2027.4.9"],
             live, "is not above 2027.5.0"),
            ("expiry too far", ["--config", keyed, *key, "--expires-days", "401"], None, "--expires-days"),
        ]
        dist = p("dist")
        for name, args, served, reason in cases:
            with self.subTest(name):
                self.services.control(routes={sig_path: {"status": 200, "body": served.decode()}} if served else {})
                r = release(*args, "--allow-http", "--out", dist)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertNotIn("Building", r.stderr)
                self.assertFalse(os.path.exists(dist))
        with self.subTest("a keyless document is said once to leave players open"):
            # Refused after the document's check, at the signing material.
            r = release("--config", keyless, "--allow-http", "--sign-pkcs12", p("absent.p12"), "--out", dist)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr.count("the document names no updateKeys: anyone who can replace "
                                            "launcherUrl can run code on players' PCs"), 1, r.stderr)

if __name__ == "__main__":
    unittest.main()
