#!/usr/bin/env python3
"""A Windows program and the same program signed elsewhere.

Signing a PE file appends the signature (the certificate table) at the end,
after zero padding to 8 bytes, and rewrites two header fields: the
certificate-table entry of the data directory, and the PE checksum, which
Windows' signtool recomputes. Everything else stays byte for byte; these
functions allow exactly those differences and nothing else.

    python3 release/signed_exe.py compare ORIGINAL SIGNED

exits 0 when SIGNED is ORIGINAL with a signature added, else 1 with the
reason on standard error.
"""
import hashlib
import struct
import sys

CERT_ENTRY = 4  # IMAGE_DIRECTORY_ENTRY_SECURITY


class NotPE(Exception):
    pass


def fields(data):
    """(offset of the PE checksum, offset of the certificate-table entry)."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise NotPE("not a Windows program (no MZ header)")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 4 + 20
    if data[pe:pe + 4] != b"PE\0\0" or optional + 2 > len(data):
        raise NotPE("not a Windows program (no PE header)")
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -optional - 1)
    if directories < 0:
        raise NotPE("not a Windows program (unknown optional header)")
    count = struct.unpack_from("<I", data, directories - 4)[0]
    if count <= CERT_ENTRY or directories + 8 * (CERT_ENTRY + 1) > len(data):
        raise NotPE("not a Windows program (no certificate-table entry)")
    return optional + 64, directories + 8 * CERT_ENTRY


def certificate_table(data):
    """(offset, size) of the certificate table; (0, 0) when unsigned."""
    _, entry = fields(data)
    return struct.unpack_from("<II", data, entry)


def masked(data, checksum, entry):
    out = bytearray(data)
    out[checksum:checksum + 4] = bytes(4)
    out[entry:entry + 8] = bytes(8)
    return out


def compare(original, signed):
    """None when SIGNED is ORIGINAL with a signature added, else why not."""
    try:
        checksum, entry = fields(original)
        if fields(signed) != (checksum, entry):
            return "its headers are laid out differently: another build"
        offset, size = certificate_table(signed)
    except NotPE as e:
        return str(e)
    if offset == 0 or size == 0:
        return "it carries no signature"
    if offset + size != len(signed):
        return "its signature is not at the end of the file"
    if certificate_table(original) != (0, 0):
        return "the release's exe is signed already"
    if not len(original) <= offset < len(original) + 8 or any(signed[len(original):offset]):
        return ("without its signature it is %d bytes, the release's exe %d: another build, not "
                "this release's exe signed" % (offset, len(original)))
    a, b = masked(original, checksum, entry), masked(signed[:len(original)], checksum, entry)
    if a != b:
        at = next(i for i in range(len(a)) if a[i] != b[i])
        return ("without its signature it differs from the release's exe from byte %d on: "
                "another build, or changed before or while signing" % (at + 1))
    return None


def pe_checksum(data):
    """The PE checksum of DATA, whose checksum field is zero."""
    total = 0
    padded = bytes(data) + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def unsigned(signed, sha256):
    """The build that SIGNED was signed from, when its SHA-256 is SHA256:
    the signature and its padding taken off, the certificate-table entry
    cleared, the checksum as the linker left it (none, or a whole one).
    None when no such build gives that digest."""
    try:
        checksum, entry = fields(signed)
        offset, size = certificate_table(signed)
    except NotPE:
        return None
    if offset == 0 or offset + size != len(signed):
        return None
    body = bytearray(signed[:offset])
    body[entry:entry + 8] = bytes(8)
    for cut in range(8):
        if cut and body[offset - cut]:
            break
        candidate = body[:offset - cut]
        for value in (0, None):
            candidate[checksum:checksum + 4] = bytes(4)
            if value is None:
                value = pe_checksum(candidate)
            candidate[checksum:checksum + 4] = struct.pack("<I", value & 0xFFFFFFFF)
            if hashlib.sha256(candidate).hexdigest() == sha256:
                return bytes(candidate)
    return None


def main(argv):
    if len(argv) != 3 or argv[0] != "compare":
        print("usage: python3 release/signed_exe.py compare ORIGINAL SIGNED", file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        original = f.read()
    with open(argv[2], "rb") as f:
        signed = f.read()
    why = compare(original, signed)
    if why:
        print(why, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
