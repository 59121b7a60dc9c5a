"""release/update-keys.sh: key files made, read and certified; statements
made, signed and refused. Key files are opened here with PBKDF2 and AES-GCM
directly, and signatures checked with the openssl command and, where the
build has it, the program's own verify_statement, so that the format is
checked as the browser page and players' copies read it, not as the tool
writes it."""
import hashlib
import json
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
TOOL = os.path.join(TOP, "release", "update-keys.sh")
sys.path.insert(0, HERE)
from statement_check import Host, openssl_verifies, verify_statement  # noqa: E402

PASS = "correct horse battery staple"
DAY = 86400


def run(*args, cwd=None, input=None, env=None):
    return subprocess.run(["bash", TOOL, *args], cwd=cwd, capture_output=True, text=True,
                          input=input, env=env, start_new_session=True)


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def open_key(path, passphrase):
    """The private scalar of a key file, opened as the format says."""
    with open(path) as f:
        doc = json.load(f)
    key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=bytes.fromhex(doc["salt"]),
                     iterations=doc["iterations"]).derive(passphrase.encode())
    return AESGCM(key).decrypt(bytes.fromhex(doc["nonce"]), bytes.fromhex(doc["private"]),
                               b"zelkora-update-key 1")


class Keys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.pass_file = os.path.join(cls.tmp, "key.pass")
        with open(cls.pass_file, "w") as f:
            f.write(PASS + "\n")
        cls.keys = os.path.join(cls.tmp, "keys")
        cls.made = run("new", cls.keys, "--pass-file", cls.pass_file)
        assert cls.made.returncode == 0, cls.made.stderr
        cls.host = Host()

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        shutil.rmtree(cls.tmp)

    def key(self, role):
        with open(os.path.join(self.keys, role + "-key.json")) as f:
            return json.load(f)

    def document(self, keys, name="config.json"):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            json.dump({"serverAddress": "play.example.org",
                       "launcherUrl": self.host.base + "/download/ZELKORA-Setup.exe",
                       "updateKeys": keys}, f)
        return path

    def files(self):
        exe = os.path.join(self.tmp, "ZELKORA-Setup.exe")
        jar = os.path.join(self.tmp, "brambleholt-ui.jar")
        with open(exe, "wb") as f:
            f.write(b"MZ" + bytes(range(256)) * 40)
        with open(jar, "wb") as f:
            f.write(b"PK jar")
        return exe, jar

    def sign(self, *extra, key="release", config=None, version="2027.1.2"):
        exe, jar = self.files()
        out = os.path.join(self.tmp, "ZELKORA-Setup.exe.sig")
        if os.path.exists(out):
            os.unlink(out)
        config = config or self.document([self.key("release")["public"], self.key("recovery")["public"]])
        args = ["sign", "--key", os.path.join(self.keys, key + "-key.json"), "--pass-file",
                self.pass_file, "--config", config, "--exe", exe, "--allow-http", "--out", out]
        if "--statement" not in extra:
            args += ["--version", version, "--jar", jar, "--mod-url", "https://host.example/m.jar"]
        return run(*args, *extra), out, config, exe, jar

    # --- new -----------------------------------------------------------------

    def test_new_makes_two_sealed_keys_and_prints_what_goes_where(self):
        out = self.made.stdout
        release, recovery = self.key("release"), self.key("recovery")
        for doc in (release, recovery):
            self.assertGreaterEqual(doc["iterations"], 600000)
            self.assertEqual(doc["id"], hashlib.sha256(bytes.fromhex(doc["public"])).hexdigest()[:16])
        self.assertIn('"updateKeys": ["%s", "%s"]' % (release["public"], recovery["public"]), out)
        self.assertIn("USB", out)
        self.assertIn("USB 메모리", out)
        self.assertIn("id %s iterations 600000" % recovery["id"], out)
        for role in ("release", "recovery"):
            mode = os.stat(os.path.join(self.keys, role + "-key.json")).st_mode & 0o777
            self.assertEqual(mode, 0o600)

    def test_no_secret_in_any_output(self):
        scalars = [open_key(os.path.join(self.keys, r + "-key.json"), PASS) for r in ("release", "recovery")]
        exe, _ = self.files()
        signed, _, _, _, _ = self.sign()
        self.assertEqual(signed.returncode, 0, signed.stderr)
        other = os.path.join(self.tmp, "rotate")
        certified = run("new", other, "--release-only", "--pass-file", self.pass_file)
        certified2 = run("certify", "--recovery", os.path.join(self.keys, "recovery-key.json"),
                         "--new", os.path.join(other, "release-key.json"), "--pass-file", self.pass_file)
        for result in (self.made, signed, certified, certified2):
            text = result.stdout + result.stderr
            self.assertNotIn(PASS, text)
            for d in scalars:
                self.assertNotIn(d.hex(), text.lower())
                self.assertNotIn(str(int.from_bytes(d, "big")), text)

    def test_a_key_is_never_made_over_another(self):
        again = run("new", self.keys, "--pass-file", self.pass_file)
        self.assertEqual(again.returncode, 1)
        self.assertIn("exists", again.stderr)
        self.assertEqual(self.key("release")["public"], json.loads(
            slurp(os.path.join(self.keys, "release-key.json")).decode())["public"])

    def test_passphrases_from_a_file_or_a_terminal_only(self):
        short = os.path.join(self.tmp, "short.pass")
        with open(short, "w") as f:
            f.write("short\n")
        cases = [
            ("short", ["--pass-file", short], "shorter than 12"),
            ("no terminal", [], "give --pass-file"),
            ("missing file", ["--pass-file", os.path.join(self.tmp, "nope")], "cannot read"),
        ]
        for name, extra, message in cases:
            with self.subTest(name):
                folder = os.path.join(self.tmp, "new-" + name.replace(" ", "-"))
                r = run("new", folder, *extra)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "release-key.json")))

    def test_the_prompt_asks_twice_without_echo(self):
        folder = os.path.join(self.tmp, "prompted")
        pid, fd = pty.fork()
        if pid == 0:
            os.execvp("bash", ["bash", TOOL, "new", folder, "--release-only"])
        seen = b""

        def read_until(marker):
            nonlocal seen
            deadline = time.time() + 30
            while marker not in seen and time.time() < deadline:
                if select.select([fd], [], [], 1)[0]:
                    try:
                        seen += os.read(fd, 1024)
                    except OSError:
                        break

        read_until(b"(\xec\x83\x88 \xec\x95\x94\xed\x98\xb8): ")  # "(새 암호): "
        os.write(fd, (PASS + "\n").encode())
        read_until("(한 번 더): ".encode())
        os.write(fd, (PASS + "\n").encode())
        read_until(b"certify")
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, seen.decode(errors="replace"))
        self.assertNotIn(PASS.encode(), seen)
        self.assertEqual(len(open_key(os.path.join(folder, "release-key.json"), PASS)), 32)

    # --- wrong passphrase ----------------------------------------------------

    def test_a_wrong_passphrase_is_named_and_writes_nothing(self):
        wrong = os.path.join(self.tmp, "wrong.pass")
        with open(wrong, "w") as f:
            f.write("not the passphrase at all\n")
        exe, jar = self.files()
        out = os.path.join(self.tmp, "wrong.sig")
        config = self.document([self.key("release")["public"]])
        new = os.path.join(self.tmp, "wrong-new")
        run("new", new, "--release-only", "--pass-file", self.pass_file)
        before = slurp(os.path.join(new, "release-key.json")).decode()
        cases = [
            ("sign", ["sign", "--key", os.path.join(self.keys, "release-key.json"), "--pass-file", wrong,
                      "--config", config, "--exe", exe, "--version", "2027.9.9", "--allow-http",
                      "--out", out]),
            ("certify", ["certify", "--recovery", os.path.join(self.keys, "recovery-key.json"),
                         "--new", os.path.join(new, "release-key.json"), "--pass-file", wrong]),
        ]
        for name, args in cases:
            with self.subTest(name):
                r = run(*args)
                self.assertEqual(r.returncode, 1)
                self.assertIn("wrong passphrase", r.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(slurp(os.path.join(new, "release-key.json")).decode(), before)

    # --- check ---------------------------------------------------------------

    def test_check_finds_every_key_that_is_not_on_the_curve(self):
        good = self.key("release")["public"]
        x, y = good[:64], int(good[64:], 16)
        off = x + "%064x" % ((y + 1) % (1 << 256))
        cases = [
            ("two good", [good, self.key("recovery")["public"]], 0, "on the curve"),
            ("off the curve", [good, off], 1, "not a point on the P-256 curve"),
            ("not hex", [good, "zz" * 64], 1, "not 128 hex digits"),
            ("four", [good, off, off, off], 1, "one to three"),
            ("twice", [good, good], 1, "twice"),
            ("none", [], 0, "takes any exe at launcherUrl"),
        ]
        for name, keys, status, message in cases:
            with self.subTest(name):
                r = run("check", self.document(keys, "check.json"))
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertIn(message, r.stdout)

    # --- certify -------------------------------------------------------------

    def test_certify_keeps_the_cert_in_the_new_key_and_every_statement_carries_it(self):
        new = os.path.join(self.tmp, "certified")
        self.assertEqual(run("new", new, "--release-only", "--pass-file", self.pass_file).returncode, 0)
        r = run("certify", "--recovery", os.path.join(self.keys, "recovery-key.json"),
                "--new", os.path.join(new, "release-key.json"), "--pass-file", self.pass_file)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(new, "release-key.json")) as f:
            doc = json.load(f)
        recovery = self.key("recovery")
        (line,) = doc["certs"]
        self.assertIn(line, r.stdout)
        _, by, new_hex, sig = line.split(" ")
        self.assertEqual((by, new_hex), (recovery["id"], doc["public"]))
        self.assertTrue(openssl_verifies(recovery["public"], b"zelkora-update-key 1\n" + new_hex.encode() + b"\n",
                                         bytes.fromhex(sig)))
        # Signed by the new key under a document that still names the old
        # release key and the recovery key.
        shutil.copy(os.path.join(new, "release-key.json"), os.path.join(self.keys, "rotated-key.json"))
        signed, out, config, exe, jar = self.sign(key="rotated")
        self.assertEqual(signed.returncode, 0, signed.stderr)
        text = slurp(out)
        self.assertIn(line.encode() + b"\n", text)
        verify_statement(self, config, out, exe, jar)

    # --- restore -------------------------------------------------------------

    def test_the_paper_backup_restores_the_recovery_key(self):
        lines = [l.strip() for l in self.made.stdout.splitlines()]
        start = lines.index("ZELKORA-Setup recovery key backup / 복구 키 백업")
        paper = "\n".join(lines[start:start + 7]) + "\n"
        backup = os.path.join(self.tmp, "paper.txt")
        restored = os.path.join(self.tmp, "restored-key.json")
        with open(backup, "w") as f:
            f.write(paper)
        r = run("restore", backup, "--out", restored, "--pass-file", self.pass_file)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(slurp(restored))["public"], self.key("recovery")["public"])
        # One digit wrong on line 3 is caught on that line.
        row = lines[start + 4]
        digit = row[3]
        typo = paper.replace(row, row[:3] + ("0" if digit != "0" else "1") + row[4:])
        with open(backup, "w") as f:
            f.write(typo)
        r = run("restore", backup, "--out", restored + ".2", "--pass-file", self.pass_file)
        self.assertEqual(r.returncode, 1)
        self.assertIn("line 3", r.stderr)
        self.assertFalse(os.path.exists(restored + ".2"))

    # --- sign ----------------------------------------------------------------

    def test_a_signed_statement_names_the_release_and_verifies(self):
        self.host.statement = None
        r, out, config, exe, jar = self.sign()
        self.assertEqual(r.returncode, 0, r.stderr)
        text = slurp(out)
        header, body, sig, end = text.split(b"\n")
        self.assertEqual((header, end), (b"zelkora-update-statement 1", b""))
        fields = json.loads(body)
        exe_bytes, jar_bytes = slurp(exe), slurp(jar)
        self.assertEqual(fields["exe"], {"name": "ZELKORA-Setup.exe", "size": len(exe_bytes),
                                         "sha256": hashlib.sha256(exe_bytes).hexdigest()})
        self.assertEqual(fields["mod"]["sha1"], hashlib.sha1(jar_bytes).hexdigest())
        self.assertEqual(fields["expires"] - fields["issued"], 180 * DAY)
        self.assertLess(abs(fields["issued"] - time.time()), 60)
        _, ident, rs = sig.decode().split(" ")
        self.assertEqual(ident, self.key("release")["id"])
        self.assertTrue(openssl_verifies(self.key("release")["public"], header + b"\n" + body + b"\n",
                                         bytes.fromhex(rs)))
        verify_statement(self, config, out, exe, jar)

    def live(self, version, exe_sha="00" * 32):
        return (b"zelkora-update-statement 1\n" + json.dumps(
            {"product": "ZELKORA-Setup", "version": version, "issued": 1, "expires": 2,
             "exe": {"name": "ZELKORA-Setup.exe", "size": 1, "sha256": exe_sha}}).encode()
            + b"\nsig 0000000000000000 " + b"00" * 64 + b"\n")

    def test_what_would_lock_players_out_is_refused(self):
        exe, _ = self.files()
        exe_sha = hashlib.sha256(slurp(exe)).hexdigest()
        foreign = os.path.join(self.tmp, "foreign")
        run("new", foreign, "--release-only", "--pass-file", self.pass_file)
        shutil.copy(os.path.join(foreign, "release-key.json"), os.path.join(self.keys, "foreign-key.json"))
        cases = [
            # name, live statement, host clock offset, sign arguments, message
            ("same version", self.live("2027.1.2"), 0, {}, "not above 2027.1.2"),
            ("lower version", self.live("2027.1.10"), 0, {}, "not above 2027.1.10"),
            ("label below its numbers", self.live("2027.1.2"), 0, {"version": "2027.1.2-rc1"}, "not above"),
            ("clock ahead", None, -2 * DAY, {}, "more than a day ahead"),
            ("untrusted key", None, 0, {"key": "foreign"}, "neither in the document"),
            ("expires too late", None, 0, {"extra": ("--expires-days", "401")}, "1 to 400"),
            ("refresh of another exe", self.live("2027.1.2"), 0, {"extra": ("--refresh",)}, "another exe"),
            ("refresh with nothing live", None, 0, {"extra": ("--refresh",)}, "no live statement"),
            ("live is not a statement", b"<html>hi</html>\n", 0, {}, "not a statement"),
        ]
        for name, live, offset, opts, message in cases:
            with self.subTest(name):
                self.host.statement, self.host.date = live, time.time() + offset
                r, out, _, _, _ = self.sign(*opts.get("extra", ()), key=opts.get("key", "release"),
                                            version=opts.get("version", "2027.1.2"))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out))
        # What passes: a higher version, a lower label, a refresh of the same exe.
        for name, live, version, extra in [
                ("higher", self.live("2027.1.2-rc1"), "2027.1.2", ()),
                ("first signed release", None, "2027.1.2", ()),
                ("refresh", self.live("2027.1.2", exe_sha), "2027.1.2", ("--refresh",))]:
            with self.subTest(name):
                self.host.statement, self.host.date = live, None
                r, out, config, exe, jar = self.sign(*extra, version=version)
                self.assertEqual(r.returncode, 0, r.stderr)
                verify_statement(self, config, out, exe, jar)
        self.host.statement = None

    def test_a_host_that_does_not_answer_is_not_taken_for_a_first_release(self):
        config = os.path.join(self.tmp, "unreachable.json")
        with open(config, "w") as f:
            json.dump({"launcherUrl": "http://127.0.0.1:9/ZELKORA-Setup.exe",
                       "updateKeys": [self.key("release")["public"]]}, f)
        r, out, _, _, _ = self.sign(config=config)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot fetch the live statement", r.stderr)

    def test_an_unsigned_statement_is_signed_only_for_its_own_exe_and_jar(self):
        self.host.statement = None
        exe, jar = self.files()
        unsigned = os.path.join(self.tmp, "ZELKORA-Setup.exe.statement")
        config = self.document([self.key("release")["public"], self.key("recovery")["public"]])
        r = run("statement", "--config", config, "--exe", exe, "--jar", jar, "--mod-url",
                "https://host.example/m.jar", "--version", "2027.1.3", "--allow-http", "--out", unsigned)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(slurp(unsigned).count(b"\n"), 2)
        other = os.path.join(self.tmp, "other.jar")
        with open(other, "wb") as f:
            f.write(b"PK other")
        r, out, _, _, _ = self.sign("--statement", unsigned, "--jar", other)
        self.assertEqual(r.returncode, 1)
        self.assertIn("another jar", r.stderr)
        with open(exe, "ab") as f:
            f.write(b"signed on the PC")
        r, out, _, _, _ = run_sign_unchanged(self, unsigned, exe, jar, config)
        self.assertEqual(r.returncode, 1)
        self.assertIn("another exe", r.stderr)
        self.files()
        r, out, _, _, _ = run_sign_unchanged(self, unsigned, exe, jar, config)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(slurp(out).startswith(slurp(unsigned)))
        verify_statement(self, config, out, exe, jar)


def run_sign_unchanged(test, unsigned, exe, jar, config):
    """sign --statement without rewriting the exe and jar that files() makes."""
    out = os.path.join(test.tmp, "ZELKORA-Setup.exe.sig")
    if os.path.exists(out):
        os.unlink(out)
    r = run("sign", "--key", os.path.join(test.keys, "release-key.json"), "--pass-file", test.pass_file,
            "--config", config, "--exe", exe, "--jar", jar, "--statement", unsigned, "--out", out)
    return r, out, config, exe, jar


if __name__ == "__main__":
    unittest.main()
