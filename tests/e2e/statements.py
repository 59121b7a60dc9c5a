"""Update statements signed with the test keys of tests/fixtures/update_keys,
through the openssl command: the same kind of signatures an admin's tools
make, never by the program's own code.

    key = TestKey("release")
    text = statement({"product": ..., ...}, sigs=[key])
"""
import hashlib
import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.path.join(HERE, "..", "fixtures", "update_keys")
HEADER = b"zelkora-update-statement 1\n"
KEY_HEADER = b"zelkora-update-key 1\n"
# The order of the P-256 group.
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def der_integers(der):
    """(r, s) of a DER ECDSA-Sig-Value, and the lengths of their contents."""
    assert der[0] == 0x30 and der[1] == len(der) - 2, der.hex()
    out, at = [], 2
    for _ in range(2):
        assert der[at] == 0x02
        n = der[at + 1]
        out.append((int.from_bytes(der[at + 2:at + 2 + n], "big"), n))
        at += 2 + n
    return out


class TestKey:
    def __init__(self, name):
        self.name = name
        self.pem = os.path.join(KEYS, name + ".pem")
        der = subprocess.run(["openssl", "pkey", "-in", self.pem, "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        # SubjectPublicKeyInfo ends with the uncompressed point 04 X Y.
        assert der[-65] == 0x04
        self.public = der[-64:]
        self.hex = self.public.hex()
        self.id = hashlib.sha256(self.public).hexdigest()[:16]

    def sign_der(self, message):
        return subprocess.run(["openssl", "dgst", "-sha256", "-sign", self.pem],
                              input=message, check=True, capture_output=True).stdout

    def sign(self, message):
        """r‖s, each left-padded to 32 bytes."""
        (r, _), (s, _) = der_integers(self.sign_der(message))
        return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def body(fields):
    return json.dumps(fields, separators=(",", ":")).encode()


def signed_part(fields):
    return HEADER + body(fields) + b"\n"


def sig_line(key, message, signer=None):
    """A sig line by `key`, named as `signer` (default: the key itself)."""
    return b"sig %s %s\n" % ((signer or key).id.encode(), key.sign(message).hex().encode())


def cert_line(by, new):
    message = KEY_HEADER + new.hex.encode() + b"\n"
    return b"cert %s %s %s\n" % (by.id.encode(), new.hex.encode(), by.sign(message).hex().encode())


def statement(fields, sigs=(), certs=()):
    """The statement for `fields`, with a cert line for each (by, new) pair
    and then a sig line by each key of `sigs`."""
    signed = signed_part(fields)
    out = signed
    for by, new in certs:
        out += cert_line(by, new)
    for key in sigs:
        out += sig_line(key, signed)
    return out
