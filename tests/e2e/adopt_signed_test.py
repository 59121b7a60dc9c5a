"""Bringing back a release's exe signed elsewhere (release/adopt-signed.sh).
osslsigncode with a key and CA of its own plays the outside signer (signtool
with a token). The release folder is a small one as release.sh lays it out,
around a program whose sections osslsigncode signs like the real exe's."""
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from check_live_test import program_bytes
from statement_check import Host, verify_statement

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
ADOPT = os.path.join(TOP, "release", "adopt-signed.sh")
UPDATE_KEYS = os.path.join(TOP, "release", "update-keys.sh")
PAGE = os.path.join(TOP, "release", "download-page.py")
SIGNER = "BrambleHolt 운영진"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def sign(folder, unsigned, signed, key="signer.key", certs="chain.pem"):
    subprocess.run(["osslsigncode", "sign", "-certs", certs, "-key", key, "-h", "sha256",
                    "-n", "ZELKORA-Setup", "-in", unsigned, "-out", signed], cwd=folder,
                   check=True, capture_output=True)


def with_checksum(exe):
    """EXE with its PE checksum set, as the linker sets the real exe's: a
    signature is taken off to exactly that."""
    exe = bytearray(exe)
    at = int.from_bytes(exe[0x3C:0x40], "little") + 4 + 20 + 64
    exe[at:at + 4] = bytes(4)
    total = 0
    for i in range(0, len(exe), 2):
        total += int.from_bytes(exe[i:i + 2], "little")
        total = (total & 0xFFFF) + (total >> 16)
    exe[at:at + 4] = (((total & 0xFFFF) + (total >> 16)) + len(exe)).to_bytes(4, "little")
    return bytes(exe)


def tree(folder):
    """Every file of FOLDER with its bytes."""
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


MOD_URL = "https://github.com/zelkora/zelkora/releases/latest/download/brambleholt-ui.jar"


def make_signer(t):
    """An outside signer in folder T: a CA of its own (ca.pem, ca.key), a
    code-signing certificate and key (signer.pem, signer.key) and the chain
    osslsigncode embeds (chain.pem)."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
            "ca.pem", "-days", "2", "-subj", "/CN=Outside CA", "-addext",
            "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
            cwd=t)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out",
            "signer.csr", "-utf8", "-subj", "/CN=%s/O=BrambleHolt" % SIGNER, cwd=t)
    with open(os.path.join(t, "ext"), "w") as f:
        f.write("extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n")
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "signer.pem", "-days", "2", "-extfile", "ext", cwd=t)
    with open(os.path.join(t, "chain.pem"), "w") as chain:
        for name in ("signer.pem", "ca.pem"):
            with open(os.path.join(t, name)) as f:
                chain.write(f.read())


class AdoptSigned(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zelkora-adopt-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        t = self.tmp
        make_signer(t)

        # An unsigned release.
        self.exe = with_checksum(program_bytes(256 * 1024))
        self.dist = os.path.join(t, "releases", "2026.12.1")
        os.makedirs(self.dist)
        self.write("ZELKORA-Setup.exe", self.exe)
        self.write("config.json", b'{"serverAddress": "play.example.org:25565", '
                   b'"modUrl": "' + MOD_URL.encode() + b'", '
                   b'"launcherUrl": "https://example.org/ZELKORA-Setup.exe"}')
        self.write("BUILDINFO", b"Format: ZELKORA-Setup buildinfo 1\nVersion: 2026.12.1\n")
        self.write("RELEASE.txt", (
            "ZELKORA-Setup 2026.12.1\n\nSource:     commit c0ffee\nContact:    "
            "https://discord.gg/zelkora\nSigned:     no\n\nWhat each player's start downloads:\n"
            "  ZELKORA-Setup.exe, %d bytes, at every start\n" % len(self.exe)).encode())
        subprocess.run(["python3", PAGE, "--release", self.dist, "--launcher-url",
                        "https://example.org/ZELKORA-Setup.exe", "--version", "2026.12.1",
                        "--contact", "https://discord.gg/zelkora", "--mod-url", MOD_URL], check=True)
        subprocess.run("sha256sum -- * >SHA256SUMS", shell=True, cwd=self.dist, check=True)
        self.before = tree(self.dist)

    def write(self, name, data):
        with open(os.path.join(self.dist, name), "wb") as f:
            f.write(data)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def adopt(self, signed, *options):
        return subprocess.run(["bash", ADOPT, *options, self.dist, signed], capture_output=True,
                              text=True, timeout=120)

    def test_outside_signature_is_adopted(self):
        with open(self.path("unsigned.exe"), "wb") as f:
            f.write(self.exe)
        sign(self.tmp, "unsigned.exe", "signed.exe")
        run = self.adopt(self.path("signed.exe"))
        self.assertEqual(run.returncode, 0, run.stderr)
        after = tree(self.dist)
        with open(self.path("signed.exe"), "rb") as f:
            signed = f.read()
        self.assertEqual(after["ZELKORA-Setup.exe"], signed)
        self.assertEqual(after["ZELKORA-Setup.unsigned.exe"], self.exe)
        check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=self.dist,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn("ZELKORA-Setup.unsigned.exe: OK", check.stdout)
        page = after["index.html"].decode("utf-8")
        self.assertIn(hashlib.sha256(signed).hexdigest(), page)
        self.assertNotIn(hashlib.sha256(self.exe).hexdigest(), page)
        self.assertIn('<span id="exe-signer">%s</span>' % SIGNER, page)
        # Its own CA, carried in the signature: Windows shows no publisher.
        self.assertIn("직접 만든 인증서", page)
        self.assertIn("a self-made certificate", after["RELEASE.txt"].decode("utf-8"))
        self.assertIn(format(len(signed), ","), page)
        self.assertIn("https://discord.gg/zelkora", page)  # the release's contact stays
        self.assertIn("커뮤니티 모드를 GitHub에서", page)  # and where the mod comes from
        notes = after["RELEASE.txt"].decode("utf-8")
        self.assertIn("Signed:     by CN=%s,O=BrambleHolt, elsewhere" % SIGNER, notes)
        self.assertIn("trusted by this machine's roots: no", notes)
        self.assertIn("  ZELKORA-Setup.exe, %d bytes, at every start" % len(signed), notes)
        self.assertEqual(after["BUILDINFO"], self.before["BUILDINFO"])

        # Signed again elsewhere, with the CA given: the unsigned build stays
        # what the signature must come off to.
        run = self.adopt(self.path("signed.exe"), "--ca", self.path("ca.pem"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(self.dist)["ZELKORA-Setup.unsigned.exe"], self.exe)
        self.assertIn("trusted by this machine's roots: yes",
                      tree(self.dist)["RELEASE.txt"].decode("utf-8"))

    def test_a_keyed_releases_statement_is_signed_again_for_the_signed_exe(self):
        host = Host()  # nothing published yet
        self.addCleanup(host.close)
        with open(self.path("key.pass"), "w") as f:
            f.write("the update key's passphrase\n")
        subprocess.run(["bash", UPDATE_KEYS, "new", self.path("keys"), "--pass-file", self.path("key.pass")],
                       check=True, capture_output=True)
        with open(self.path("keys/release-key.json")) as f:
            public = json.load(f)["public"]
        config = {"serverAddress": "play.example.org:25565", "updateKeys": [public],
                  "launcherUrl": host.base + "/ZELKORA-Setup.exe"}
        self.write("config.json", json.dumps(config).encode())
        key = ["--key", self.path("keys/release-key.json"), "--pass-file", self.path("key.pass")]
        subprocess.run(["bash", UPDATE_KEYS, "sign", *key, "--config", os.path.join(self.dist, "config.json"),
                        "--exe", os.path.join(self.dist, "ZELKORA-Setup.exe"), "--version", "2026.12.1",
                        "--allow-http", "--out", os.path.join(self.dist, "ZELKORA-Setup.exe.sig")],
                       check=True, capture_output=True)
        subprocess.run("sha256sum -- * >SHA256SUMS", shell=True, cwd=self.dist, check=True)
        before = tree(self.dist)
        with open(self.path("unsigned.exe"), "wb") as f:
            f.write(self.exe)
        sign(self.tmp, "unsigned.exe", "signed.exe")

        run = self.adopt(self.path("signed.exe"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("give --update-key FILE", run.stderr)
        self.assertEqual(tree(self.dist), before)

        run = self.adopt(self.path("signed.exe"), "--update-key", key[1], "--update-key-pass-file", key[3])
        self.assertEqual(run.returncode, 0, run.stderr)
        dist = lambda name: os.path.join(self.dist, name)
        verify_statement(self, dist("config.json"), dist("ZELKORA-Setup.exe.sig"), dist("ZELKORA-Setup.exe"))
        with open(dist("ZELKORA-Setup.exe.sig"), "rb") as f:
            self.assertEqual(json.loads(f.read().split(b"\n")[1])["version"], "2026.12.1")
        self.assertIn('<span id="exe-updates">서명된 업데이트만 받음</span>', tree(self.dist)["index.html"].decode())
        check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=self.dist,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_signtools_own_header_fields_are_allowed(self):
        # The linker left no checksum; signing wrote one, and the
        # certificate-table entry. Those two fields, and only they, differ.
        exe = bytearray(self.exe)
        at = int.from_bytes(exe[0x3C:0x40], "little") + 4 + 20 + 64
        exe[at:at + 4] = bytes(4)
        self.write("ZELKORA-Setup.exe", bytes(exe))
        subprocess.run("sha256sum -- * >SHA256SUMS", shell=True, cwd=self.dist, check=True)
        with open(self.path("unsigned.exe"), "wb") as f:
            f.write(bytes(exe))
        sign(self.tmp, "unsigned.exe", "signed.exe")
        with open(self.path("signed.exe"), "rb") as f:
            signed = f.read()
        self.assertNotEqual(signed[at:at + 4], bytes(4))
        run = self.adopt(self.path("signed.exe"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(self.dist)["ZELKORA-Setup.unsigned.exe"], bytes(exe))

    def test_refusals_leave_the_release_as_it_was(self):
        t = self.tmp
        other = bytearray(self.exe)
        other[0x300] ^= 1
        for name, data in (("unsigned.exe", self.exe), ("other.exe", with_checksum(other)),
                           ("longer.exe", with_checksum(program_bytes(300 * 1024)))):
            with open(self.path(name), "wb") as f:
                f.write(data)
        for name in ("other", "longer", "unsigned"):
            if name != "unsigned":
                sign(t, name + ".exe", name + "-signed.exe")
        sign(t, "unsigned.exe", "broken.exe")
        with open(self.path("broken.exe"), "r+b") as f:
            # A byte of the signer's signature value, near the blob's end.
            f.seek(-40, os.SEEK_END)
            byte = f.read(1)
            f.seek(-40, os.SEEK_END)
            f.write(bytes([byte[0] ^ 0xFF]))
        cases = [
            ("unsigned exe", "unsigned.exe", "carries no signature"),
            ("other bytes of the same size", "other-signed.exe",
             "differs from the release's exe from byte 769 on"),
            ("another size", "longer-signed.exe",
             "is %d bytes, the release's exe %d" % (300 * 1024, len(self.exe))),
            ("signature that does not check out", "broken.exe", "is not whole"),
            ("no such file", "absent.exe", "no such file"),
        ]
        for name, signed, reason in cases:
            with self.subTest(name):
                run = self.adopt(self.path(signed))
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertEqual(tree(self.dist), self.before)
                self.assertEqual(os.listdir(os.path.dirname(self.dist)), ["2026.12.1"])


if __name__ == "__main__":
    unittest.main()
