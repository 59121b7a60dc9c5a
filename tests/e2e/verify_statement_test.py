"""The update statement's host tool (tools/verify_statement), which the
admin's road runs before it publishes: the program's reader with a
document's keys, on statements signed by openssl. The tool is
ZELKORA_VERIFY_STATEMENT, else the dev build's."""
import hashlib
import json
import os
import subprocess
import tempfile
import unittest

from statements import TestKey, statement

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("ZELKORA_BUILD_DIR", os.path.join(TOP, "build", "dev"))
TOOL = os.environ.get("ZELKORA_VERIFY_STATEMENT", os.path.join(BUILD, "tools", "verify_statement"))
NO_EC = os.path.join(BUILD, "tests", "preload", "libno_ec_keys.so")

RELEASE, RECOVERY, FOREIGN, NEW = (TestKey(n) for n in ("release", "recovery", "foreign",
                                                        "newrelease"))
EXE = b"MZ program bytes\n" * 100
JAR = b"PK\x03\x04 jar bytes\n"


def fields(exe=EXE, jar=JAR):
    f = {"product": "ZELKORA-Setup", "version": "2027.1.1", "issued": 1767225600,
         "expires": 1782777600,
         "exe": {"name": "ZELKORA-Setup.exe", "size": len(exe),
                 "sha256": hashlib.sha256(exe).hexdigest()}}
    if jar is not None:
        f["mod"] = {"url": "https://zelkora.example/download/brambleholt-ui.jar", "size": len(jar),
                    "sha256": hashlib.sha256(jar).hexdigest()}
    return f


class VerifyStatement(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="zelkora-verify-")
        self.addCleanup(self.dir.cleanup)

    def file(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def doc(self, keys=(RELEASE, RECOVERY)):
        d = {"serverAddress": "zelkora.example:25566", "modUrl": "", "manifestUrl": "",
             "launcherUrl": "https://zelkora.example/download/ZELKORA-Setup.exe",
             "updateKeys": [k.hex for k in keys]}
        return self.file("doc.json", json.dumps(d).encode())

    def run_tool(self, *args, env=None):
        full = dict(os.environ)
        full.update(env or {})
        p = subprocess.run([TOOL] + list(args), capture_output=True, env=full)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def test_outcomes(self):
        exe, jar = self.file("exe", EXE), self.file("jar", JAR)
        other = self.file("other", EXE + b"x")
        good = statement(fields(), sigs=[RELEASE])
        cases = [
            ("release key", good, [], 0),
            ("recovery key", statement(fields(), sigs=[RECOVERY]), [], 0),
            ("rotated", statement(fields(), sigs=[NEW], certs=[(RECOVERY, NEW)]), [], 0),
            ("exe and jar match", good, ["--exe", exe, "--jar", jar], 0),
            ("foreign key", statement(fields(), sigs=[FOREIGN]), [], 1),
            ("cert by a foreign key", statement(fields(), sigs=[NEW], certs=[(FOREIGN, NEW)]), [],
             1),
            ("unsigned", statement(fields()), [], 1),
            ("crlf", good.replace(b"\n", b"\r\n"), [], 1),
            ("exe differs", good, ["--exe", other], 1),
            ("jar differs", good, ["--jar", other], 1),
            ("no mod to match", statement(fields(jar=None), sigs=[RELEASE]), ["--jar", jar], 1),
            ("missing exe", good, ["--exe", exe + ".gone"], 1),
        ]
        doc = self.doc()
        for name, text, extra, expected in cases:
            with self.subTest(name):
                path = self.file("statement.sig", text)
                status, out, err = self.run_tool("--config", doc, path, *extra)
                self.assertEqual(status, expected, err)
                if expected == 0:
                    self.assertEqual((out, err), (text.split(b"\n")[1].decode() + "\n", ""))
                else:
                    self.assertEqual(out, "")
                    self.assertRegex(err, r"\Averify_statement: [^\n]+\n\Z")

    def test_a_keyless_document_verifies_nothing(self):
        path = self.file("statement.sig", statement(fields(), sigs=[RELEASE]))
        status, out, err = self.run_tool("--config", self.doc(keys=()), path)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("names no updateKeys", err)

    def test_wrong_calls(self):
        path = self.file("statement.sig", statement(fields(), sigs=[RELEASE]))
        doc = self.doc()
        for args in ([], [path], ["--config", doc], ["--config", doc, path, "--exe"],
                     ["--config", doc, path, path], ["--config", doc, path, "--sign", path],
                     ["--config", self.file("bad.json", b"{"), path]):
            with self.subTest(args):
                status, out, _ = self.run_tool(*args)
                self.assertEqual((status, out), (2, ""))

    @unittest.skipUnless(os.path.exists(NO_EC), "the build has no preload library")
    def test_a_failing_facility_is_not_a_bad_signature(self):
        path = self.file("statement.sig", statement(fields(), sigs=[RELEASE]))
        asan = os.environ.get("ASAN_OPTIONS", "")
        status, out, err = self.run_tool(
            "--config", self.doc(), path,
            env={"LD_PRELOAD": NO_EC, "ASAN_OPTIONS": asan + ":verify_asan_link_order=0"})
        self.assertEqual((status, out), (2, ""))
        self.assertIn("EVP_PKEY_fromdata", err)


if __name__ == "__main__":
    unittest.main()
