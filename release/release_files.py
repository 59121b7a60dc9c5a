"""A release folder as publishing sees it: which of its files go on the
release, each checked against the folder's SHA256SUMS, and the commit and
version that BUILDINFO records."""
import hashlib
import json
import os
import re
import urllib.parse

from github_client import Failure, say

EXE = "ZELKORA-Setup.exe"
SIGNED = "ZELKORA-Setup.signed.exe"
CONTENT_TYPES = {
    ".exe": "application/vnd.microsoft.portable-executable",
    ".jar": "application/java-archive",
    ".json": "application/json",
}
TEXT_FILES = {"BUILDINFO", "SHA256SUMS"}
# GitHub renames an asset whose name has other characters; the addresses in
# the manifest and the document would then lead nowhere.
ASSET_NAME = re.compile(r"^[A-Za-z0-9._-]+$")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def content_type(name):
    if name in TEXT_FILES:
        return "text/plain; charset=utf-8"
    return CONTENT_TYPES.get(os.path.splitext(name)[1].lower(), "application/octet-stream")



def record_fields(text):
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)


def sums_of(text):
    """{name: sha256} of a SHA256SUMS text, in its order."""
    sums = {}
    for line in text.splitlines():
        m = re.match(r"^([0-9a-f]{64}) [ *](.+)$", line)
        if m:
            sums[m.group(2)] = m.group(1)
    return sums


def sums_text(sums, names):
    return "".join("%s  %s\n" % (sums[n], n) for n in sums if n in names)


def hosted_here(url, repo, tag, name):
    """Whether URL leads to NAME on this repository's release TAG (or its
    latest release): then the release must hold it."""
    path = urllib.parse.urlsplit(url or "").path.lower()
    base = "/%s/releases/" % repo.lower()
    return path in (base + "download/%s/%s" % (tag.lower(), name.lower()),
                    base + "latest/download/" + name.lower())


def get_key(doc, key):
    """A document's field as the program reads it: exactly, else in any case."""
    if not isinstance(doc, dict):
        return ""
    if key in doc:
        return doc[key]
    return next((v for k, v in doc.items() if k.lower() == key.lower()), "")


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def signer_of(dist):
    """The signer named by RELEASE.txt ("" when unsigned), and whether
    Windows shows it as the publisher."""
    try:
        with open(os.path.join(dist, "RELEASE.txt"), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return "", False
    m = re.search(r"^Signed:\s+(?:SHA-256, )?by (.+?)(?:, time-stamped by .*|, elsewhere.*)?$",
                  text, re.M)
    return (m.group(1), "a bought certificate" in text) if m else ("", False)


class Build:
    """What a release of one build holds: its files by name, and the commit
    that the tag must name."""

    def __init__(self, files, commit, version, signer):
        self.files = files  # name -> bytes, SHA256SUMS included
        self.commit = commit
        self.version = version
        self.signer, self.bought = signer


def load_build(dist, repo, tag):
    """The release's files from a release folder: the exe, the manifest, the
    jar when this release hosts it, BUILDINFO, and SHA256SUMS listing exactly
    those. The page goes to GitHub Pages; the rest stays in the folder."""
    if not os.path.isdir(dist):
        raise Failure("no such release folder: %s" % dist)
    names = sorted(f for f in os.listdir(dist) if os.path.isfile(os.path.join(dist, f)))
    for name in (EXE, "BUILDINFO", "SHA256SUMS"):
        if name not in names:
            raise Failure("%s has no %s: not a release folder (release/release.sh --out)" % (dist, name))

    def read(name):
        with open(os.path.join(dist, name), "rb") as f:
            return f.read()

    record = record_fields(read("BUILDINFO").decode("utf-8", "replace"))
    commit = record.get("Commit", "")
    if not re.match(r"^[0-9a-f]{40}$", commit):
        raise Failure("BUILDINFO names no commit (%r): the release's tag would point nowhere" % commit)
    if record.get("Commit-State") != "clean":
        say("warning: the release was built from a checkout with uncommitted changes: the tag's "
            "commit alone does not give this exe")
    chosen = [EXE, "BUILDINFO"]
    manifest = read_json(os.path.join(dist, "manifest.json"))
    if "manifest.json" in names:
        chosen.append("manifest.json")
    config = read_json(os.path.join(dist, "config.json"))
    for name in names:
        if name.endswith(".jar") and any(hosted_here(url, repo, tag, name) for url in (
                get_key(manifest, "url"), get_key(config, "modUrl"))):
            chosen.append(name)
    for name in chosen:
        if not ASSET_NAME.match(name):
            raise Failure("%s: GitHub would rename this file; use letters, digits, '.', '_' and '-'"
                          % name)
    sums = sums_of(read("SHA256SUMS").decode("utf-8", "replace"))
    files = {}
    for name in chosen:
        files[name] = read(name)
        if sums.get(name) != sha256(files[name]):
            raise Failure("%s does not match the folder's SHA256SUMS: changed after the release was "
                          "made; make the release again" % name)
    files["SHA256SUMS"] = sums_text(sums, chosen).encode()
    return Build(files, commit, record.get("Version", tag.lstrip("v")), signer_of(dist))
