"""Checks of signed update statements from outside the admin's tools: the
openssl command for one signature, and the program's own verify_statement
(ZELKORA_VERIFY_STATEMENT, else the build's tools/verify_statement) for a
whole statement against a document, as players' copies take it."""
import json
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
# SubjectPublicKeyInfo of a P-256 key, less its 64 point bytes.
SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d03010703420004")


def der_signature(rs):
    def integer(b):
        b = b.lstrip(b"\0") or b"\0"
        if b[0] & 0x80:
            b = b"\0" + b
        return b"\x02" + bytes([len(b)]) + b
    body = integer(rs[:32]) + integer(rs[32:])
    return b"\x30" + bytes([len(body)]) + body


def openssl_verifies(public_hex, message, rs):
    with tempfile.TemporaryDirectory() as tmp:
        key, sig, msg = (os.path.join(tmp, n) for n in ("key.der", "sig.der", "msg"))
        for path, data in ((key, SPKI_PREFIX + bytes.fromhex(public_hex)), (sig, der_signature(rs)),
                           (msg, message)):
            with open(path, "wb") as f:
                f.write(data)
        r = subprocess.run(["openssl", "dgst", "-sha256", "-keyform", "DER", "-verify", key,
                            "-signature", sig, msg], capture_output=True)
        return r.returncode == 0


def verify_statement_tool():
    tool = os.environ.get("ZELKORA_VERIFY_STATEMENT")
    if tool:
        return tool
    for build in (os.environ.get("ZELKORA_BUILD_DIR", ""), os.path.join(TOP, "build", "dev")):
        path = os.path.join(build, "tools", "verify_statement")
        if build and os.access(path, os.X_OK):
            return path
    return None


def verify_statement(test, config, statement, exe=None, jar=None):
    """Asserts that the statement holds for the document (and names exe and
    jar), through verify_statement, or where the build has none, by the
    openssl command over its sig lines and the document's keys."""
    tool = verify_statement_tool()
    with open(statement, "rb") as f:
        text = f.read()
    lines = text.split(b"\n")
    if tool:
        args = [tool, "--config", config, statement]
        if exe:
            args += ["--exe", exe]
        if jar:
            args += ["--jar", jar]
        r = subprocess.run(args, capture_output=True)
        test.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        test.assertEqual(r.stdout, lines[1] + b"\n")
        return
    with open(config) as f:
        keys = {k for k in json.load(f).get("updateKeys", [])}
    import hashlib
    ids = {hashlib.sha256(bytes.fromhex(k)).hexdigest()[:16]: k for k in keys}
    signed = lines[0] + b"\n" + lines[1] + b"\n"
    for line in lines[2:]:
        parts = line.decode().split(" ")
        if parts[0] == "cert" and parts[1] in ids and openssl_verifies(
                ids[parts[1]], b"zelkora-update-key 1\n" + parts[2].encode() + b"\n", bytes.fromhex(parts[3])):
            ids[hashlib.sha256(bytes.fromhex(parts[2])).hexdigest()[:16]] = parts[2]
        if parts[0] == "sig" and parts[1] in ids and openssl_verifies(ids[parts[1]], signed,
                                                                      bytes.fromhex(parts[2])):
            return
    test.fail("no sig of %s verifies with the document's keys" % statement)
