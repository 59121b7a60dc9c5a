#!/usr/bin/env python3
"""Update keys and update statements, the admin's side (release/update-keys.sh
is the command; usage() there and below).

A key file is JSON: the P-256 private scalar encrypted with a passphrase
(PBKDF2-SHA256, then AES-256-GCM), and in the clear its public key X||Y as
128 hex digits, its key id and the cert lines that make it trusted. The same
files are made and read by release/update-keys.html with the browser's
WebCrypto, so every field here is one that page writes too.

Private keys and passphrases never reach a command line or any output:
passphrases come from a file (its first line) or a prompt on the terminal.
Exit status 0 when done, 1 when refused or failed, 2 for a wrong call.
"""
import argparse
import datetime
import getpass
import hashlib
import json
import os
import re
import sys
import tempfile
import time
import unicodedata
import urllib.error
import urllib.parse
import urllib.request

try:
    from cryptography.exceptions import InvalidSignature, InvalidTag
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.asymmetric.utils import (decode_dss_signature,
                                                                 encode_dss_signature)
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
except ImportError:
    sys.stderr.write("update-keys: Python's cryptography is missing "
                     "(Debian's python3-cryptography: bash scripts/install-deps.sh --release)\n")
    sys.exit(1)

KEY_FORMAT = "zelkora-update-key 1"
STATEMENT_HEADER = b"zelkora-update-statement 1\n"
CERT_HEADER = b"zelkora-update-key 1\n"
# The GCM additional data: constant, so that a paper backup (which leaves
# the public key out) restores to the same file.
AAD = KEY_FORMAT.encode()
ITERATIONS = 600_000
# A file asking for more would make every load a denial of service.
MAX_ITERATIONS = 10_000_000
MIN_PASSPHRASE = 12
PRODUCT = "ZELKORA-Setup"
EXE_NAME = "ZELKORA-Setup.exe"
DAY = 86400
DEFAULT_EXPIRY_DAYS = 180
MAX_EXPIRY_DAYS = 400
MAX_STATEMENT = 16 * 1024
ROLES = ("release", "recovery")


class Refused(Exception):
    pass


def fail(message):
    raise Refused(message)


# --- Keys -------------------------------------------------------------------


def key_id(public):
    return hashlib.sha256(public).hexdigest()[:16]


def public_bytes(private):
    numbers = private.public_key().public_numbers()
    return numbers.x.to_bytes(32, "big") + numbers.y.to_bytes(32, "big")


def public_key(public_hex):
    """The P-256 point of 128 hex digits, checked on the curve by OpenSSL."""
    if not re.fullmatch(r"[0-9a-fA-F]{128}", public_hex or ""):
        fail("not 128 hex digits: %r" % (public_hex,))
    try:
        return ec.EllipticCurvePublicKey.from_encoded_point(
            ec.SECP256R1(), b"\x04" + bytes.fromhex(public_hex))
    except ValueError:
        fail("not a point on the P-256 curve: %s" % public_hex)


def wrapping_key(passphrase, salt, iterations):
    # NFC, so that the same Hangul passphrase typed on any system (or in the
    # browser page, which normalizes too) gives the same key.
    text = unicodedata.normalize("NFC", passphrase).encode("utf-8")
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt,
                      iterations=iterations).derive(text)


def seal(private, passphrase, role, certs=()):
    salt, nonce = os.urandom(16), os.urandom(12)
    scalar = private.private_numbers().private_value.to_bytes(32, "big")
    sealed = AESGCM(wrapping_key(passphrase, salt, ITERATIONS)).encrypt(nonce, scalar, AAD)
    public = public_bytes(private)
    return {
        "format": KEY_FORMAT,
        "role": role,
        "id": key_id(public),
        "public": public.hex(),
        "kdf": "PBKDF2-SHA256",
        "iterations": ITERATIONS,
        "salt": salt.hex(),
        "cipher": "AES-256-GCM",
        "nonce": nonce.hex(),
        "private": sealed.hex(),
        "certs": list(certs),
    }


def hex_field(doc, name, size, path):
    value = doc.get(name)
    if not isinstance(value, str) or not re.fullmatch(r"[0-9a-f]{%d}" % (2 * size), value):
        fail("%s is not a key file: %r is not %d lower-case hex digits" % (path, name, 2 * size))
    return bytes.fromhex(value)


def load_key_file(path):
    """The key file's fields, checked; the private key stays sealed."""
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except FileNotFoundError:
        fail("no such key file: %s" % path)
    except (OSError, ValueError) as e:
        fail("%s is not a key file: %s" % (path, e))
    if not isinstance(doc, dict) or doc.get("format") != KEY_FORMAT:
        fail("%s is not a key file (no \"format\": \"%s\")" % (path, KEY_FORMAT))
    if doc.get("kdf") != "PBKDF2-SHA256" or doc.get("cipher") != "AES-256-GCM":
        fail("%s: unknown kdf or cipher" % path)
    iterations = doc.get("iterations")
    if not isinstance(iterations, int) or not ITERATIONS <= iterations <= MAX_ITERATIONS:
        fail("%s: iterations must be %d to %d" % (path, ITERATIONS, MAX_ITERATIONS))
    hex_field(doc, "salt", 16, path)
    hex_field(doc, "nonce", 12, path)
    hex_field(doc, "private", 48, path)
    public = hex_field(doc, "public", 64, path)
    if doc.get("id") != key_id(public):
        fail("%s: its id is not its public key's" % path)
    certs = doc.get("certs", [])
    if not isinstance(certs, list) or not all(isinstance(c, str) for c in certs):
        fail("%s: certs is not a list of cert lines" % path)
    doc["certs"] = certs
    doc["path"] = path
    return doc


def unseal(doc, passphrase):
    try:
        scalar = AESGCM(wrapping_key(passphrase, bytes.fromhex(doc["salt"]), doc["iterations"])).decrypt(
            bytes.fromhex(doc["nonce"]), bytes.fromhex(doc["private"]), AAD)
    except InvalidTag:
        fail("wrong passphrase for %s (or the file is damaged)" % doc["path"])
    value = int.from_bytes(scalar, "big")
    try:
        private = ec.derive_private_key(value, ec.SECP256R1())
    except ValueError:
        fail("%s holds no P-256 private key" % doc["path"])
    if public_bytes(private).hex() != doc["public"]:
        fail("%s is damaged: its public key is not its private key's" % doc["path"])
    return private


def write_private_file(path, text):
    """Writes `text` whole, readable by its owner only, or leaves no file."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".update-key.")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o600)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def key_file_text(doc):
    return json.dumps({k: v for k, v in doc.items() if k != "path"}, indent=2) + "\n"


# --- Passphrases ------------------------------------------------------------


def passphrase_from_file(path):
    try:
        with open(path, encoding="utf-8") as f:
            line = f.readline()
    except OSError as e:
        fail("cannot read the passphrase file %s: %s" % (path, e.strerror))
    line = line.rstrip("\r\n")
    if not line:
        fail("the passphrase file %s is empty" % path)
    return line


def prompt(text):
    try:
        return getpass.getpass(text)
    except (EOFError, KeyboardInterrupt):
        fail("no passphrase given")
    except getpass.GetPassWarning:
        fail("no terminal to ask for the passphrase on: give --pass-file FILE")


def no_terminal():
    try:
        with open("/dev/tty"):
            return False
    except OSError:
        return True


def read_passphrase(pass_file, what):
    if pass_file:
        return passphrase_from_file(pass_file)
    if no_terminal():
        fail("no terminal to ask for the passphrase of %s on: give --pass-file FILE" % what)
    return prompt("Passphrase of %s (암호): " % what)


def new_passphrase(pass_file, what):
    if pass_file:
        phrase = passphrase_from_file(pass_file)
    else:
        if no_terminal():
            fail("no terminal to ask for a passphrase on: give --pass-file FILE")
        phrase = prompt("New passphrase for %s (새 암호): " % what)
        if prompt("The same again (한 번 더): ") != phrase:
            fail("the two passphrases differ")
    if len(phrase) < MIN_PASSPHRASE:
        fail("the passphrase for %s is shorter than %d characters" % (what, MIN_PASSPHRASE))
    return phrase


# --- Signatures -------------------------------------------------------------


def sign_raw(private, message):
    """r||s, each 32 bytes."""
    r, s = decode_dss_signature(private.sign(message, ec.ECDSA(hashes.SHA256())))
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def verifies(public_hex, message, signature):
    if len(signature) != 64:
        return False
    der = encode_dss_signature(int.from_bytes(signature[:32], "big"),
                               int.from_bytes(signature[32:], "big"))
    try:
        public_key(public_hex).verify(der, message, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def cert_message(new_public_hex):
    return CERT_HEADER + new_public_hex.encode() + b"\n"


def cert_line(by_private, new_public_hex):
    by_id = key_id(public_bytes(by_private))
    return "cert %s %s %s" % (by_id, new_public_hex,
                              sign_raw(by_private, cert_message(new_public_hex)).hex())


def trusted_by(key, trusted):
    """The key ids of `trusted` (public hex list) under which `key` is
    trusted: its own, or that of a trusted key whose cert it carries."""
    ids = {key_id(bytes.fromhex(k)): k for k in trusted}
    if key["id"] in ids:
        return key["id"]
    for line in key["certs"]:
        parts = line.split(" ")
        if (len(parts) == 4 and parts[0] == "cert" and parts[2] == key["public"]
                and parts[1] in ids and re.fullmatch(r"[0-9a-f]{128}", parts[3])
                and verifies(ids[parts[1]], cert_message(key["public"]), bytes.fromhex(parts[3]))):
            return parts[1]
    return None


# --- The document -----------------------------------------------------------


def document_keys(path):
    """The document's updateKeys as the program decodes it: the key matched
    exactly, else in any letter case; the last one wins; a null is none."""
    found = {}

    def pairs(items):
        obj = {}
        for k, v in items:
            obj[k] = v
        return obj

    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f, object_pairs_hook=pairs)
    except FileNotFoundError:
        fail("no such document: %s" % path)
    except (OSError, ValueError) as e:
        fail("%s is not a JSON document: %s" % (path, e))
    if not isinstance(doc, dict):
        fail("%s is not a JSON object" % path)
    exact = [k for k in doc if k == "updateKeys"]
    loose = [k for k in doc if k.lower() == "updatekeys"]
    name = (exact or loose or [None])[-1]
    keys = doc.get(name) if name else None
    if keys is None:
        keys = []
    if not isinstance(keys, list) or not all(isinstance(k, str) for k in keys):
        fail("%s: updateKeys is not a list of texts" % path)
    found["keys"] = [k.lower() for k in keys]
    found["launcherUrl"] = field(doc, "launcherUrl")
    return found


def field(doc, name):
    exact = [k for k in doc if k == name]
    loose = [k for k in doc if k.lower() == name.lower()]
    key = (exact or loose or [None])[-1]
    value = doc.get(key) if key else None
    return value if isinstance(value, str) else ""


def check_keys(keys):
    """Every mistake in a document's updateKeys, as lines."""
    problems = []
    if len(keys) > 3:
        problems.append("updateKeys holds %d keys; the program takes one to three" % len(keys))
    if len(set(keys)) != len(keys):
        problems.append("updateKeys names a key twice")
    for k in keys:
        try:
            public_key(k)
        except Refused as e:
            problems.append("updateKeys: %s" % e)
    return problems


# --- Statements -------------------------------------------------------------


def version_key(text):
    """Versions as the program orders them: numbers compared as numbers, a
    label before the same numbers without one, two labels as semantic
    versioning orders pre-releases."""
    m = re.fullmatch(r"(\d+)\.(\d+)\.(\d+)(?:\.(\d+))?(?:-([0-9A-Za-z.]+))?", text or "")
    if not m:
        fail("%r is not a version MAJOR.MINOR.PATCH[.BUILD][-LABEL]" % (text,))
    numbers = tuple(int(m.group(i) or 0) for i in range(1, 5))
    if not m.group(5):
        return numbers, (1,)
    # Numeric identifiers before alphanumeric ones; a shorter list first.
    label = tuple((0, int(p), "") if p.isdigit() else (1, 0, p) for p in m.group(5).split("."))
    return numbers, (0, label)


def digest_of(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        fail("cannot read %s: %s" % (path, e.strerror))
    return {"size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
            "sha1": hashlib.sha1(data).hexdigest()}


def statement_body(version, issued, expires, exe, jar=None, mod_url=""):
    fields = {"product": PRODUCT, "version": version, "issued": issued, "expires": expires,
              "exe": {"name": EXE_NAME, "size": exe["size"], "sha256": exe["sha256"]}}
    if jar:
        fields["mod"] = {"url": mod_url, "size": jar["size"], "sha256": jar["sha256"],
                         "sha1": jar["sha1"]}
    return STATEMENT_HEADER + json.dumps(fields, separators=(",", ":")).encode() + b"\n"


def read_unsigned(data, what):
    """The fields of a statement's second line, read without trusting them:
    for the tools' own comparisons, never for a decision a player's copy
    makes."""
    if data.startswith(b"\xef\xbb\xbf") or b"\r" in data:
        fail("%s is not a statement: it has a byte-order mark or CR line ends" % what)
    lines = data.split(b"\n")
    if len(lines) < 3 or lines[0] + b"\n" != STATEMENT_HEADER:
        fail("%s is not a statement (no \"zelkora-update-statement 1\" line)" % what)
    try:
        fields = json.loads(lines[1])
    except ValueError as e:
        fail("%s: its second line is not JSON: %s" % (what, e))
    if not isinstance(fields, dict):
        fail("%s: its second line is not a JSON object" % what)
    return fields, STATEMENT_HEADER + lines[1] + b"\n"


class Live:
    """The statement at launcherUrl + ".sig", when there is one, and the
    host's clock."""

    def __init__(self, url, allow_http):
        self.url, self.fields, self.clock = url, None, None
        if not url:
            return
        scheme = urllib.parse.urlsplit(url).scheme
        if scheme != "https" and not (allow_http and scheme == "http"):
            fail("the live statement's address is not https: %s" % url)

        class Redirects(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, req, fp, code, msg, headers, newurl):
                if urllib.parse.urlsplit(newurl).scheme != "https" and not allow_http:
                    fail("%s redirects to %s, which is not https" % (url, newurl))
                return super().redirect_request(req, fp, code, msg, headers, newurl)

        opener = urllib.request.build_opener(Redirects)
        request = urllib.request.Request(url, headers={"User-Agent": "ZELKORA-Setup update-keys"})
        try:
            with opener.open(request, timeout=60) as answer:
                data = answer.read(MAX_STATEMENT + 1)
                self.clock = date_header(answer.headers.get("Date"))
        except urllib.error.HTTPError as e:
            self.clock = date_header(e.headers.get("Date"))
            if e.code == 404:
                return
            fail("the live statement %s answers HTTP %d: check the host, then run again" % (url, e.code))
        except (urllib.error.URLError, OSError) as e:
            reason = getattr(e, "reason", e)
            fail("cannot fetch the live statement %s (%s): the new version cannot be compared "
                 "with the one players have; run again when the host answers" % (url, reason))
        if len(data) > MAX_STATEMENT:
            fail("the live statement %s is over 16 KiB: not a statement" % url)
        self.fields, _ = read_unsigned(data, "the live statement " + url)


def date_header(text):
    if not text:
        return None
    try:
        return int(email_date(text))
    except (TypeError, ValueError):
        return None


def email_date(text):
    from email.utils import parsedate_to_datetime
    return parsedate_to_datetime(text).timestamp()


def check_against_live(live, version, exe, refresh):
    """The new version rises above what players have, or, for a refresh,
    is the same release."""
    if live.fields is None:
        if refresh:
            fail("no live statement at %s to refresh" % live.url)
        return
    live_version = live.fields.get("version")
    live_exe = live.fields.get("exe") if isinstance(live.fields.get("exe"), dict) else {}
    try:
        live_key = version_key(live_version if isinstance(live_version, str) else "")
    except Refused:
        fail("the live statement %s names no version the program reads (%r)" % (live.url, live_version))
    if refresh:
        if version_key(version) != live_key or live_exe.get("sha256") != exe["sha256"]:
            fail("the live statement %s is version %s of another exe: a refresh signs the release "
                 "that players already have" % (live.url, live_version))
        return
    if version_key(version) <= live_key:
        fail("version %s is not above %s, the live statement's at %s: players' copies would "
             "refuse it as a rollback; give a higher --version" % (version, live_version, live.url))


def check_times(issued, expires, clock):
    if clock is not None and issued > clock + DAY:
        fail("issued %s is more than a day ahead of the clock (%s): set this computer's clock"
             % (utc(issued), utc(clock)))
    if expires - issued > MAX_EXPIRY_DAYS * DAY:
        fail("expires %s is more than %d days after issued %s"
             % (utc(expires), MAX_EXPIRY_DAYS, utc(issued)))
    if expires <= (clock if clock is not None else issued):
        fail("expires %s is not in the future" % utc(expires))


def utc(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")


def signed_statement(key, private, body):
    lines = [c + "\n" for c in key["certs"]]
    lines.append("sig %s %s\n" % (key["id"], sign_raw(private, body).hex()))
    return body + "".join(lines).encode()


def write_public_file(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".statement.")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


# --- Paper ------------------------------------------------------------------

PAPER_TITLE = "ZELKORA-Setup recovery key backup / 복구 키 백업"


def paper_lines(doc):
    """The sealed key as lines of hex digits to write down, each with a
    check that catches a mistyped digit. The public key is left out: the
    restore derives it, and checks the id."""
    payload = bytes.fromhex(doc["salt"] + doc["nonce"] + doc["private"])
    out = [PAPER_TITLE, "id %s iterations %d" % (doc["id"], doc["iterations"])]
    for n, at in enumerate(range(0, len(payload), 16), 1):
        chunk = payload[at:at + 16].hex()
        groups = " ".join(chunk[i:i + 4] for i in range(0, len(chunk), 4))
        out.append("%d: %s  %s" % (n, groups, line_check(n, chunk)))
    return out


def line_check(n, chunk):
    return hashlib.sha256(("%d:%s" % (n, chunk)).encode()).hexdigest()[:2]


def from_paper(text):
    ident = iterations = None
    parts = {}
    for raw in text.splitlines():
        line = raw.strip().lower()
        m = re.fullmatch(r"id ([0-9a-f]{16}) iterations (\d+)", line)
        if m:
            ident, iterations = m.group(1), int(m.group(2))
            continue
        m = re.fullmatch(r"(\d+):\s*((?:[0-9a-f]{4}\s*)+)\s+([0-9a-f]{2})", line)
        if m:
            n, chunk = int(m.group(1)), re.sub(r"\s", "", m.group(2))
            if line_check(n, chunk) != m.group(3):
                fail("line %d of the backup has a mistyped digit (its check is not %s)" % (n, m.group(3)))
            parts[n] = chunk
    if ident is None:
        fail("the backup has no \"id ... iterations ...\" line")
    payload = "".join(parts.get(n, "") for n in range(1, len(parts) + 1))
    if sorted(parts) != list(range(1, len(parts) + 1)) or len(payload) != 2 * (16 + 12 + 48):
        fail("the backup's numbered lines are not all there")
    return ident, iterations, payload


# --- Commands ---------------------------------------------------------------


def cmd_new(args):
    os.makedirs(args.dir, exist_ok=True)
    roles = ("release",) if args.release_only else ROLES
    paths = {role: os.path.join(args.dir, "%s-key.json" % role) for role in roles}
    for path in paths.values():
        if os.path.exists(path):
            fail("%s exists: a key is never made over another (choose another folder)" % path)
    made, phrases = {}, {}
    for role in roles:
        what = "the %s key" % role
        if role == "recovery" and args.recovery_pass_file:
            phrase = new_passphrase(args.recovery_pass_file, what)
        else:
            phrase = new_passphrase(args.pass_file, what)
        phrases[role] = phrase
        private = ec.generate_private_key(ec.SECP256R1())
        made[role] = seal(private, phrase, role)
        write_private_file(paths[role], key_file_text(made[role]))
    print("Keys made in %s:" % args.dir)
    for role in roles:
        print("  %s key %s: %s" % (role, made[role]["id"], paths[role]))
    if args.release_only:
        print()
        print("Next: certify it with the recovery key (update-keys.sh certify --recovery FILE --new %s)."
              % paths["release"])
        print("다음: 복구 키로 이 키를 인증하세요(update-keys.sh certify --recovery 파일 --new %s)."
              % paths["release"])
        return 0
    print()
    print("Put this in the community document (커뮤니티 문서에 넣을 값):")
    print('  "updateKeys": ["%s", "%s"]' % (made["release"]["public"], made["recovery"]["public"]))
    print()
    print("Where each file goes (각 파일을 둘 곳):")
    print("  %s: signs every release; keep it where you release (a GitHub secret UPDATE_KEY, or this PC)."
          % paths["release"])
    print("    모든 릴리스에 서명하는 키입니다. 릴리스하는 곳(GitHub 비밀 UPDATE_KEY 또는 이 PC)에 두세요.")
    print("  %s: copy it onto a USB stick, keep that off the PC, and delete it here."
          % paths["recovery"])
    print("    USB 메모리에 복사해 PC와 떨어진 곳에 보관하고, 여기서는 지우세요.")
    print("    It only replaces a lost or leaked release key. 릴리스 키를 잃거나 유출됐을 때만 씁니다.")
    print()
    if phrases["release"] == phrases["recovery"]:
        print("note: both keys have the same passphrase; the release key's may sit beside it in a CI")
        print("  secret, so give the recovery key its own (--recovery-pass-file, or the prompt).")
        print("  참고: 두 키의 암호가 같습니다. 복구 키에는 따로 암호를 주는 것이 좋습니다.")
        print()
    print("Write this backup of the recovery key on paper, with its passphrase kept apart;")
    print("update-keys.sh restore turns it back into the file. 아래 백업을 종이에 적어 두세요(암호는 따로).")
    for line in paper_lines(made["recovery"]):
        print("  " + line)
    return 0


def cmd_certify(args):
    recovery = load_key_file(args.recovery)
    new = load_key_file(args.new)
    if recovery["id"] == new["id"]:
        fail("--recovery and --new are the same key")
    private = unseal(recovery, read_passphrase(args.pass_file, "the recovery key %s" % args.recovery))
    line = cert_line(private, new["public"])
    if line not in new["certs"]:
        new["certs"].append(line)
    write_private_file(args.new, key_file_text(new))
    print("Certified %s (key %s) with %s (key %s); every statement it signs carries:"
          % (args.new, new["id"], args.recovery, recovery["id"]))
    print(line)
    return 0


def cmd_check(args):
    found = document_keys(args.doc)
    keys = found["keys"]
    if not keys:
        print("%s names no updateKeys: its build takes any exe at launcherUrl, and anyone who can "
              "replace that file can run code on players' PCs" % args.doc)
        return 0
    problems = check_keys(keys)
    for p in problems:
        print("FAIL %s" % p)
    if problems:
        return 1
    for k in keys:
        print("ok   key %s is a P-256 point on the curve" % key_id(bytes.fromhex(k)))
    if len(keys) == 1:
        print("note: one key only: when it is lost, every player must download a new build by hand; "
              "keep a recovery key in the list too")
    return 0


def cmd_restore(args):
    with (open(args.backup, encoding="utf-8") if args.backup else sys.stdin) as f:
        text = f.read()
    ident, iterations, payload = from_paper(text)
    if os.path.exists(args.out):
        fail("%s exists: a key is never restored over another" % args.out)
    doc = {"format": KEY_FORMAT, "role": "recovery", "id": ident, "public": "",
           "kdf": "PBKDF2-SHA256", "iterations": iterations, "salt": payload[:32],
           "cipher": "AES-256-GCM", "nonce": payload[32:56], "private": payload[56:],
           "certs": [], "path": args.out}
    if not ITERATIONS <= iterations <= MAX_ITERATIONS:
        fail("the backup's iterations must be %d to %d" % (ITERATIONS, MAX_ITERATIONS))
    private = unseal_for_restore(doc, read_passphrase(args.pass_file, "the recovery key"))
    doc["public"] = public_bytes(private).hex()
    if key_id(bytes.fromhex(doc["public"])) != ident:
        fail("the backup restores key %s, not %s: check the id line"
             % (key_id(bytes.fromhex(doc["public"])), ident))
    write_private_file(args.out, key_file_text(doc))
    print("Restored the recovery key %s to %s" % (ident, args.out))
    return 0


def unseal_for_restore(doc, passphrase):
    try:
        scalar = AESGCM(wrapping_key(passphrase, bytes.fromhex(doc["salt"]), doc["iterations"])).decrypt(
            bytes.fromhex(doc["nonce"]), bytes.fromhex(doc["private"]), AAD)
    except InvalidTag:
        fail("wrong passphrase for the backup (or a line is mistyped)")
    return ec.derive_private_key(int.from_bytes(scalar, "big"), ec.SECP256R1())


def cmd_statement(args):
    """An unsigned statement, for signing elsewhere (the browser page)."""
    body = make_body(args, check_live=True)
    write_public_file(args.out, body)
    print("Unsigned statement for %s written to %s" % (args.version, args.out))
    return 0


def make_body(args, check_live):
    if args.expires_days < 1 or args.expires_days > MAX_EXPIRY_DAYS:
        fail("--expires-days must be 1 to %d" % MAX_EXPIRY_DAYS)
    version_key(args.version)
    exe = digest_of(args.exe)
    jar = digest_of(args.jar) if args.jar else None
    if jar and not args.mod_url:
        fail("--jar needs --mod-url, the address players download it from")
    found = document_keys(args.config)
    now = int(time.time())
    clock = None
    if check_live:
        live = Live(found["launcherUrl"] + ".sig" if found["launcherUrl"] else "", args.allow_http)
        check_against_live(live, args.version, exe, args.refresh)
        clock = live.clock
    issued = now
    expires = issued + args.expires_days * DAY
    check_times(issued, expires, clock if clock is not None else now)
    return statement_body(args.version, issued, expires, exe, jar, args.mod_url)


def trusted_key(args):
    """The key file, when the document's keys trust it."""
    found = document_keys(args.config)
    problems = check_keys(found["keys"])
    if problems:
        fail("the document's updateKeys: " + "; ".join(problems))
    if not found["keys"]:
        fail("%s names no updateKeys: a build of it would not check the statement" % args.config)
    key = load_key_file(args.key)
    if trusted_by(key, found["keys"]) is None:
        fail("key %s (%s) is neither in the document's updateKeys nor certified by a key that is: "
             "players' copies would refuse what it signs" % (key["id"], args.key))
    return key, found


def cmd_ready(args):
    """What sign will check, before a build: the key opens and is trusted,
    and the version rises above the live statement's."""
    key, found = trusted_key(args)
    unseal(key, read_passphrase(args.pass_file, "the release key %s" % args.key))
    version_key(args.version)
    live = Live(found["launcherUrl"] + ".sig" if found["launcherUrl"] else "", args.allow_http)
    if live.fields is not None:
        live_version = live.fields.get("version")
        try:
            above = version_key(args.version) > version_key(live_version if isinstance(live_version, str) else "")
        except Refused:
            fail("the live statement %s names no version the program reads (%r)" % (live.url, live_version))
        if not above:
            fail("version %s is not above %s, the live statement's at %s: players' copies would "
                 "refuse it as a rollback; give a higher --version" % (args.version, live_version, live.url))
    if live.clock is not None and time.time() > live.clock + DAY:
        fail("this computer's clock (%s) is more than a day ahead of the host's (%s): set the clock"
             % (utc(int(time.time())), utc(live.clock)))
    print("Update key %s opens and the document trusts it%s"
          % (key["id"], "; the live statement is %s" % live.fields.get("version") if live.fields else
             "; no live statement yet: the first signed release"))
    return 0


def cmd_sign(args):
    key, found = trusted_key(args)
    if args.statement:
        body = body_of_unsigned(args)
    else:
        if not args.version:
            fail("--version is needed to make a statement")
        body = make_body(args, check_live=True)
    private = unseal(key, read_passphrase(args.pass_file, "the release key %s" % args.key))
    data = signed_statement(key, private, body)
    if len(data) > MAX_STATEMENT:
        fail("the statement would be over 16 KiB")
    write_public_file(args.out, data)
    fields, _ = read_unsigned(data, args.out)
    print("Signed statement for %s (expires %s) by key %s written to %s"
          % (fields["version"], utc(fields["expires"]), key["id"], args.out))
    return 0


def body_of_unsigned(args):
    """The unsigned statement given, checked against the exe and jar it must
    name byte for byte."""
    try:
        with open(args.statement, "rb") as f:
            data = f.read(MAX_STATEMENT + 1)
    except OSError as e:
        fail("cannot read %s: %s" % (args.statement, e.strerror))
    fields, body = read_unsigned(data, args.statement)
    exe = digest_of(args.exe)
    stated = fields.get("exe") if isinstance(fields.get("exe"), dict) else {}
    if stated.get("size") != exe["size"] or stated.get("sha256") != exe["sha256"]:
        fail("%s names another exe than %s (size %s, not %d)"
             % (args.statement, args.exe, stated.get("size"), exe["size"]))
    mod = fields.get("mod")
    if args.jar:
        jar = digest_of(args.jar)
        if not isinstance(mod, dict) or mod.get("sha256") != jar["sha256"] or mod.get("size") != jar["size"]:
            fail("%s names another jar than %s" % (args.statement, args.jar))
    issued, expires = fields.get("issued"), fields.get("expires")
    if not isinstance(issued, int) or not isinstance(expires, int):
        fail("%s has no whole-second issued and expires" % args.statement)
    check_times(issued, expires, int(time.time()))
    return body


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write("update-keys: %s\n" % message)
        sys.exit(2)


def parser():
    p = Parser(prog="update-keys.sh", add_help=False)
    sub = p.add_subparsers(dest="command", parser_class=Parser)

    new = sub.add_parser("new", add_help=False)
    new.add_argument("dir")
    new.add_argument("--pass-file")
    new.add_argument("--recovery-pass-file")
    new.add_argument("--release-only", action="store_true")

    certify = sub.add_parser("certify", add_help=False)
    certify.add_argument("--recovery", required=True)
    certify.add_argument("--new", required=True)
    certify.add_argument("--pass-file")

    check = sub.add_parser("check", add_help=False)
    check.add_argument("doc")

    restore = sub.add_parser("restore", add_help=False)
    restore.add_argument("backup", nargs="?")
    restore.add_argument("--out", required=True)
    restore.add_argument("--pass-file")

    ready = sub.add_parser("ready", add_help=False)
    ready.add_argument("--key", required=True)
    ready.add_argument("--pass-file")
    ready.add_argument("--config", required=True)
    ready.add_argument("--version", required=True)
    ready.add_argument("--allow-http", action="store_true")

    for name in ("statement", "sign"):
        s = sub.add_parser(name, add_help=False)
        s.add_argument("--config", required=True)
        s.add_argument("--exe", required=True)
        s.add_argument("--jar")
        s.add_argument("--mod-url", default="")
        s.add_argument("--version", required=(name == "statement"))
        s.add_argument("--expires-days", type=int, default=DEFAULT_EXPIRY_DAYS)
        s.add_argument("--refresh", action="store_true")
        s.add_argument("--allow-http", action="store_true")
        s.add_argument("--out", required=True)
        if name == "sign":
            s.add_argument("--key", required=True)
            s.add_argument("--pass-file")
            s.add_argument("--statement")
    return p


COMMANDS = {"new": cmd_new, "certify": cmd_certify, "check": cmd_check, "restore": cmd_restore,
            "ready": cmd_ready, "statement": cmd_statement, "sign": cmd_sign}


def main(argv):
    try:
        args = parser().parse_args(argv)
    except SystemExit:
        return 2
    if not args.command:
        return 2
    try:
        return COMMANDS[args.command](args)
    except Refused as e:
        sys.stderr.write("update-keys: %s\n" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
