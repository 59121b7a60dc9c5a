"""Checks of signed update statements from outside the admin's tools: the
openssl command for one signature, and the program's own verify_statement
(ZELKORA_VERIFY_STATEMENT, else the build's tools/verify_statement) for a
whole statement against a document, as players' copies take it; and a
community host that serves a live statement."""
import http.server
import os
import subprocess
import tempfile
import threading
import time
from email.utils import formatdate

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
    """Asserts that the statement holds for the document, and names exe and
    jar, as the program's own reader takes it."""
    tool = verify_statement_tool()
    test.assertIsNotNone(tool, "no verify_statement: build the dev preset, or set ZELKORA_VERIFY_STATEMENT")
    args = [tool, "--config", config, statement]
    if exe:
        args += ["--exe", exe]
    if jar:
        args += ["--jar", jar]
    r = subprocess.run(args, capture_output=True)
    test.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
    with open(statement, "rb") as f:
        test.assertEqual(r.stdout, f.read().split(b"\n")[1] + b"\n")


class Host:
    """A community host that serves one live statement (or a 404) with the
    Date header it is given."""

    def __init__(self):
        self.statement = None
        self.date = None
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = host.statement
                self.send_response(200 if body is not None else 404)
                self.send_header("Date", formatdate(host.date or time.time(), usegmt=True))
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                self.wfile.write(body or b"")

            def date_time_string(self, timestamp=None):
                return formatdate(host.date or time.time(), usegmt=True)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_port

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def sign_body(key_file, passphrase, body):
    """A sig line over BODY by the key file, made here with PBKDF2, AES-GCM
    and ECDSA directly: for statements the admin's tools refuse to make
    (one already expired)."""
    import json as _json
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
    with open(key_file) as f:
        doc = _json.load(f)
    wrap = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=bytes.fromhex(doc["salt"]),
                      iterations=doc["iterations"]).derive(passphrase.encode())
    d = AESGCM(wrap).decrypt(bytes.fromhex(doc["nonce"]), bytes.fromhex(doc["private"]),
                             b"zelkora-update-key 1")
    key = ec.derive_private_key(int.from_bytes(d, "big"), ec.SECP256R1())
    r, s = decode_dss_signature(key.sign(body, ec.ECDSA(hashes.SHA256())))
    return b"".join(c.encode() + b"\n" for c in doc.get("certs", [])) + b"sig %s %s\n" % (
        doc["id"].encode(), (r.to_bytes(32, "big") + s.to_bytes(32, "big")).hex().encode())
