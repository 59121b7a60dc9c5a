#!/usr/bin/env python3
"""Publishes a release folder on GitHub Releases in one step for players
(release/publish-github.sh is the command; see its usage).

The release is made as a draft, every file goes up to it, and only then is
it published: `releases/latest/download/...` never names a release that is
still missing files. A pre-release is never marked latest. Every step is
safe to run again: a draft of the tag left by an earlier run is taken over,
and a release already published from the same files is "already published".
The token is read from GITHUB_TOKEN and sent only in the Authorization
header, only over https (or plain http to this machine, for test services).
"""
import argparse
import hashlib
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import signed_exe  # noqa: E402

API_VERSION = "2022-11-28"
# A call that fails with a 5xx or on the network is tried this many times,
# waiting 1, 2, 4, 8 seconds between tries.
TRIES = 5
# Longer waits than this are reported rather than slept through: the run
# would sit idle, and the admin can start it again later.
MAX_RETRY_AFTER = 60
MAX_WAITS = 3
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
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Failure(Exception):
    def __init__(self, message, status=None):
        super().__init__(message)
        self.status = status


def say(text):
    print("publish-github: " + text, file=sys.stderr, flush=True)


def loopback(host):
    return host in ("localhost", "::1") or re.match(r"^127\.\d+\.\d+\.\d+$", host or "") is not None


def safe_for_token(url):
    parts = urllib.parse.urlsplit(url)
    return parts.scheme == "https" or (parts.scheme == "http" and loopback(parts.hostname))


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class NoRedirects(urllib.request.HTTPRedirectHandler):
    # A redirect would carry the Authorization header to wherever it leads.
    def redirect_request(self, *args):
        return None


class GitHub:
    def __init__(self, api, token, repo, sleep=time.sleep):
        self.api = api.rstrip("/")
        self.token = token
        self.repo = repo
        self.sleep = sleep
        self.opener = urllib.request.build_opener(NoRedirects)

    def request(self, method, url, body=None, content_type=None, what="", retry=True,
                accept="application/vnd.github+json", token=True):
        """(status, headers, parsed JSON or raw bytes). Any status from 300
        on raises Failure with a message for the admin and the status. A 5xx
        or a network error is tried again (unless RETRY is false: the caller
        finds out itself whether the call went through), and a short rate
        limit is waited out, a few times."""
        if not url.startswith(("http://", "https://")):
            url = self.api + "/repos/" + self.repo + url
        if not safe_for_token(url):
            raise Failure("refusing to send the token to %s: not https" % url)
        data = None
        headers = {"Accept": accept, "X-GitHub-Api-Version": API_VERSION,
                   "User-Agent": "ZELKORA-Setup-publish"}
        if token:
            headers["Authorization"] = "Bearer " + self.token
        else:
            headers = {"User-Agent": "ZELKORA-Setup-publish"}
        if body is not None:
            if isinstance(body, (dict, list)):
                data = json.dumps(body).encode("utf-8")
                headers["Content-Type"] = "application/json"
            else:
                data = body
                headers["Content-Type"] = content_type or "application/octet-stream"
        waits = tries = 0
        while True:
            tries += 1
            req = urllib.request.Request(url, data=data, method=method, headers=headers)
            try:
                with self.opener.open(req, timeout=300) as answer:
                    raw = answer.read()
                    return answer.status, answer.headers, raw if accept.endswith("octet-stream") else parse(raw)
            except urllib.error.HTTPError as e:
                doc = parse(e.read())
                if 300 <= e.code < 400 and accept.endswith("octet-stream"):
                    return e.code, e.headers, None
                wait = retry_after(e.code, e.headers, doc)
                if wait is not None and wait <= MAX_RETRY_AFTER and waits < MAX_WAITS:
                    waits += 1
                    say("GitHub asks to wait %d seconds before the next request (rate limit); waiting"
                        % wait)
                    self.sleep(wait)
                    continue
                failure = Failure(explain(e.code, e.headers, doc, what, wait), e.code)
                if e.code < 500 or not retry or tries >= TRIES:
                    raise failure from None
            except (urllib.error.URLError, OSError, http.client.HTTPException) as e:
                reason = getattr(e, "reason", None) or e.__class__.__name__
                failure = Failure("%s: no answer from %s: %s" % (what or method, url, reason))
                if not retry or tries >= TRIES:
                    raise failure from None
            say("%s (try %d of %d); trying again" % (failure, tries, TRIES))
            self.sleep(2 ** (tries - 1))

    def paged(self, path, what):
        """Every item of a listing, following its Link: rel="next"."""
        items = []
        url = path + ("&" if "?" in path else "?") + "per_page=100"
        while url:
            _, headers, doc = self.request("GET", url, what=what)
            items += doc or []
            url = next_link(headers.get("Link", ""))
        return items

    def download(self, asset, what):
        """An asset's bytes through the API, which answers with a redirect
        to a host that needs no token (and must not get it)."""
        status, headers, raw = self.request("GET", "/releases/assets/%d" % asset["id"],
                                            what=what, accept="application/octet-stream")
        if status >= 300:
            location = headers.get("Location", "")
            if not safe_for_token(location):
                raise Failure("%s: GitHub sent the file to %s: not https" % (what, location))
            _, _, raw = self.request("GET", location, what=what, accept="application/octet-stream",
                                     token=False)
        return raw


def next_link(header):
    for part in header.split(","):
        m = re.match(r'\s*<([^>]+)>\s*;\s*rel="?next"?', part)
        if m:
            return m.group(1)
    return None


def parse(raw):
    try:
        return json.loads(raw.decode("utf-8")) if raw else None
    except (ValueError, UnicodeDecodeError):
        return None


def retry_after(status, headers, doc):
    """Seconds to wait before the next request when the answer is a rate
    limit, else None."""
    if status not in (403, 429):
        return None
    value = headers.get("Retry-After")
    if value is not None and value.strip().isdigit():
        return int(value.strip())
    if headers.get("X-RateLimit-Remaining") == "0":
        reset = headers.get("X-RateLimit-Reset", "")
        if reset.isdigit():
            return max(1, int(reset) - int(time.time()))
    # A secondary limit without a time: GitHub asks for at least a minute.
    message = doc.get("message", "") if isinstance(doc, dict) else ""
    if "rate limit" in message.lower():
        return 60
    return None


def explain(status, headers, doc, what, wait):
    message = doc.get("message", "") if isinstance(doc, dict) else ""
    codes = []
    if isinstance(doc, dict):
        for e in doc.get("errors") or []:
            if isinstance(e, dict):
                codes.append(" ".join(str(e[k]) for k in ("field", "code", "message") if e.get(k)))
    detail = message + (" (" + "; ".join(codes) + ")" if codes else "")
    prefix = (what + ": " if what else "") + "GitHub answered %d" % status
    if wait is not None:
        return ("%s: rate limit; try again in %d seconds (%s)"
                % (prefix, wait, detail or "Retry-After"))
    if status == 401:
        return ("%s: the token was refused (%s). The workflow passes its own GITHUB_TOKEN; by hand, "
                "give a token that is valid and not expired" % (prefix, detail or "Bad credentials"))
    if status == 403:
        return ("%s: the token may not do this (%s). The workflow needs `permissions: contents: "
                "write`; by hand, a token with write access to the repository's contents"
                % (prefix, detail or "Forbidden"))
    if status == 404:
        return ("%s: not found (%s): check --repo OWNER/REPO, and that the token can see the "
                "repository" % (prefix, detail or "Not Found"))
    if 300 <= status < 400:
        return ("%s: a redirect to %s; was the repository renamed? Give its name as it is now"
                % (prefix, headers.get("Location", "elsewhere")))
    if status == 422:
        return "%s: GitHub refused the request: %s" % (prefix, detail or "Validation Failed")
    return "%s: %s" % (prefix, detail or "no explanation in the answer")


def content_type(name):
    if name in TEXT_FILES:
        return "text/plain; charset=utf-8"
    return CONTENT_TYPES.get(os.path.splitext(name)[1].lower(), "application/octet-stream")


def fill_upload_url(template, name):
    """upload_url with its {?name,label} template filled in (RFC 6570)."""
    base = re.sub(r"\{\?[^}]*\}$", "", template)
    return base + "?" + urllib.parse.urlencode({"name": name})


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


# --- GitHub's state --------------------------------------------------------


def tag_commit(gh, tag):
    """The commit that the tag names, or None when there is no such tag."""
    ref = urllib.parse.quote(tag, safe="")
    try:
        _, _, doc = gh.request("GET", "/git/ref/tags/%s" % ref, what="tag " + tag)
    except Failure as e:
        if e.status == 404:
            return None
        raise
    obj = doc["object"]
    # An annotated tag is an object of its own that names the commit.
    while obj.get("type") == "tag":
        _, _, doc = gh.request("GET", "/git/tags/%s" % obj["sha"], what="tag " + tag)
        obj = doc["object"]
    return obj["sha"]


def releases_of(gh, tag):
    """Every release of TAG, drafts included (the tag look-up never shows a
    draft; the list shows them to a token with push rights), newest first."""
    return [r for r in gh.paged("/releases", "listing the releases") if r.get("tag_name") == tag]


def asset_matches(asset, data):
    """Whether an asset on GitHub holds DATA: its name's file whole, of the
    size, and of the digest where GitHub gives one."""
    digest = asset.get("digest")
    return (asset.get("state") == "uploaded" and asset.get("size") == len(data)
            and (not digest or digest == "sha256:" + sha256(data)))


def differences(release, files, keep=()):
    """What keeps RELEASE from holding exactly FILES (by name, size and
    digest); empty when it does. Names in KEEP may be there too."""
    found = {a["name"]: a for a in release.get("assets") or []}
    out = []
    for name, data in files.items():
        if name not in found:
            out.append("%s is missing" % name)
        elif not asset_matches(found[name], data):
            out.append("%s differs (%s bytes, digest %s)" % (
                name, found[name].get("size"), found[name].get("digest") or "none"))
    out += ["%s is extra" % name for name in found if name not in files and name not in keep]
    return out


def delete_asset(gh, asset, why):
    try:
        gh.request("DELETE", "/releases/assets/%d" % asset["id"], what="removing " + why)
    except Failure as e:
        # An answer lost after the removal: the retry finds nothing to remove.
        if e.status != 404:
            raise


def upload(gh, release, name, data):
    """Uploads one file. A failed upload can leave a half asset of that name
    behind, or a whole one whose answer was lost, so before each new try the
    draft's files are read again."""
    url = fill_upload_url(release["upload_url"], name)
    last = ""
    for attempt in range(1, TRIES + 1):
        if attempt > 1:
            gh.sleep(2 ** (attempt - 2))
            _, _, assets = gh.request("GET", "/releases/%d/assets" % release["id"],
                                      what="listing the draft's files")
            for asset in assets or []:
                if asset.get("name") == name:
                    if asset_matches(asset, data) and asset.get("digest"):
                        return asset
                    delete_asset(gh, asset, "the half-uploaded " + name)
        try:
            _, _, asset = gh.request("POST", url, data, content_type(name), what="uploading " + name,
                                     retry=False)
        except Failure as e:
            last = str(e)
            say("%s (try %d of %d)" % (last, attempt, TRIES))
            continue
        if not isinstance(asset, dict) or asset.get("name") != name or asset.get("size") != len(data):
            raise Failure("GitHub stored %s as %r of %r bytes, not %d bytes"
                          % (name, (asset or {}).get("name"), (asset or {}).get("size"), len(data)))
        return asset
    raise Failure("could not upload %s after %d tries: %s" % (name, TRIES, last))


def create_draft(gh, tag, fields):
    """A new draft of TAG. The create call is not repeated blindly: when its
    answer is lost, the draft it made is found in the list instead."""
    for attempt in range(1, TRIES + 1):
        try:
            _, _, release = gh.request("POST", "/releases", dict(fields, tag_name=tag, draft=True),
                                       what="creating the draft release", retry=False)
            return release
        except Failure as e:
            if e.status is not None and e.status < 500 or attempt == TRIES:
                raise
            say("%s (try %d of %d)" % (e, attempt, TRIES))
            gh.sleep(2 ** (attempt - 1))
            drafts = [r for r in releases_of(gh, tag) if r.get("draft")]
            if drafts:
                return drafts[0]
    raise AssertionError("unreachable")


def take_over(gh, tag, fields, files, keep=()):
    """The one draft of TAG, made or taken over from an earlier run, holding
    exactly FILES (names in KEEP are left as they are)."""
    drafts = [r for r in releases_of(gh, tag) if r.get("draft")]
    # The draft that holds most of the files is kept; the others go.
    drafts.sort(key=lambda r: -sum(1 for a in r.get("assets") or []
                                   if a.get("name") in keep or a.get("name") in files
                                   and asset_matches(a, files[a["name"]])))
    for extra in drafts[1:]:
        say("removing another draft of %s (id %d), left by an earlier run" % (tag, extra["id"]))
        try:
            gh.request("DELETE", "/releases/%d" % extra["id"], what="removing a second draft")
        except Failure as e:
            if e.status != 404:
                raise
    if drafts:
        release = drafts[0]
        say("taking over the draft of %s (id %d)" % (tag, release["id"]))
        for asset in release.get("assets") or []:
            name = asset.get("name")
            if name in keep:
                continue
            if name in files and asset_matches(asset, files[name]) and asset.get("digest"):
                continue
            delete_asset(gh, asset, "%s from the draft (%s)" % (
                name, "not this release's" if name not in files else "not this build's"))
        _, _, release = gh.request("GET", "/releases/%d" % release["id"], what="reading the draft")
    else:
        release = create_draft(gh, tag, fields)
        say("draft release %s made" % tag)
    there = {a["name"] for a in release.get("assets") or []}
    for name, data in files.items():
        if name not in there:
            upload(gh, release, name, data)
            say("uploaded " + name)
    _, _, release = gh.request("GET", "/releases/%d" % release["id"], what="reading the draft")
    wrong = differences(release, files, keep)
    if wrong:
        raise Failure("the draft does not hold this release's files: " + "; ".join(wrong))
    return release


def publish_draft(gh, release, fields, prerelease):
    """Publishes the draft; the truth is read back when the answer is lost."""
    body = dict(fields, draft=False, make_latest="false" if prerelease else "true")
    try:
        _, _, published = gh.request("PATCH", "/releases/%d" % release["id"], body,
                                     what="publishing the release")
    except Failure as e:
        say("%s; reading the release again" % e)
        _, _, published = gh.request("GET", "/releases/%d" % release["id"],
                                     what="reading the release after publishing")
        if published.get("draft", True):
            raise Failure("not published: %s" % e)
        say("it was published: only the answer was lost")
    return published


def check_tag(gh, tag, commit):
    """After publishing, the tag must name the built commit."""
    for attempt in range(1, TRIES + 1):
        found = tag_commit(gh, tag)
        if found == commit:
            return
        if found is not None:
            raise Failure("published, but tag %s names commit %s, not the built commit %s: delete "
                          "the release and the tag, and publish again" % (tag, found, commit))
        gh.sleep(2 ** (attempt - 1))
    raise Failure("published, but GitHub shows no tag %s: look at the release page" % tag)


def already_published(gh, releases, tag, build):
    """True when a published release of TAG holds exactly this build's files
    at its commit; a Failure when another release of TAG is published."""
    published = [r for r in releases if not r.get("draft")]
    if not published:
        return None
    release = published[0]
    wrong = differences(release, build.files)
    found = tag_commit(gh, tag)
    if found != build.commit:
        wrong.append("its tag names commit %s, not the built commit %s" % (found, build.commit))
    if wrong:
        raise Failure("a release for tag %s exists already and is not this build (%s); give a new "
                      "version (to roll back, mark the earlier release as latest instead)"
                      % (tag, "; ".join(wrong)))
    return release


def remove_drafts(gh, releases):
    for r in releases:
        if r.get("draft"):
            say("removing a draft of the published tag (id %d)" % r["id"])
            gh.request("DELETE", "/releases/%d" % r["id"], what="removing a draft")


# --- What the admin and the players read --------------------------------------


def default_page(repo):
    owner, name = repo.split("/", 1)
    return "https://%s.github.io/%s/" % (owner.lower(), name)


def notes(build, page):
    """The release's notes on GitHub, for players who land on the page."""
    jars = [n for n in build.files if n.endswith(".jar")]
    rows = ["| `%s` | 설치 프로그램: **플레이어가 내려받아 실행하는 파일은 이것 하나입니다** |" % EXE]
    if "manifest.json" in build.files:
        rows.append("| `manifest.json` | 설치 프로그램이 모드를 확인할 때 스스로 받는 파일 "
                    "(직접 받을 필요가 없습니다) |")
    for jar in jars:
        rows.append("| `%s` | 설치 프로그램이 스스로 받는 커뮤니티 모드 (직접 받을 필요가 없습니다) |" % jar)
    rows.append("| `SHA256SUMS`, `BUILDINFO` | 파일 확인용 체크섬과 빌드 기록 |")
    if not build.signer:
        signed = "서명: 없음 (Windows가 \"알 수 없는 게시자\"로 보여 줍니다)"
    elif build.bought:
        signed = "서명: %s (Windows가 게시자로 이 이름을 보여 줍니다)" % build.signer
    else:
        signed = ("서명: %s (직접 만든 인증서: Windows는 \"알 수 없는 게시자\"로 보여 줍니다)"
                  % build.signer)
    return "\n".join([
        "## ZELKORA-Setup %s" % build.version, "",
        "플레이어는 **`%s`** 를 내려받아 실행하면 됩니다. 받는 방법과 도움말은 내려받기 "
        "페이지에 있습니다: %s" % (EXE, page), "",
        "| 파일 | 무엇인가요 |", "|---|---|", *rows, "", signed, ""])


def players_addresses(published, files, prerelease):
    page = published.get("html_url", "")
    out = ["Release page: " + page]
    if prerelease:
        out += ["A pre-release: releases/latest still leads to the previous release.", "Its files:"]
        out += ["  " + a.get("browser_download_url", a.get("name", ""))
                for a in published.get("assets") or []]
        return out
    latest = re.sub(r"/releases/tag/[^/]+$", "/releases/latest/download/", page)
    out.append("Players' addresses (the latest release):")
    out += ["  " + latest + n for n in (EXE, "manifest.json") if n in files]
    out += ["  " + a.get("browser_download_url", "") for a in published.get("assets") or []
            if a.get("name", "").endswith(".jar")]
    return out


def summarize(path, lines):
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def summary_published(tag, lines, already):
    head = "### %s: %s" % (tag, "이미 게시되어 있습니다 (already published)" if already
                           else "게시했습니다")
    return ["", head, "", "플레이어가 받는 주소:", ""] + ["    " + l for l in lines]


def summary_draft(tag, release):
    return ["", "### %s: 서명을 기다리는 초안 (draft)" % tag, "",
            "아직 아무도 받을 수 없습니다. 다음 순서로 마치세요:", "",
            "1. 초안을 엽니다: %s (Releases 화면의 Draft)" % release.get("html_url", ""),
            "2. `%s` 를 내려받습니다." % EXE,
            "3. 인증서 토큰이 꽂힌 Windows PC에서 서명합니다:",
            "   `signtool sign /fd SHA256 /tr <타임스탬프 주소> /td SHA256 /sha1 <인증서 지문> %s`" % EXE,
            "4. 서명한 파일의 이름을 `%s` 로 바꿔 **같은 초안**에 올립니다 "
            "(초안을 직접 게시하지 마세요)." % SIGNED,
            "5. Actions에서 \"publish signed draft\" 워크플로를 태그 `%s` 로 실행합니다." % tag, ""]


# --- The roads -------------------------------------------------------------------


def publish(gh, args, build):
    tag = args.tag
    releases = releases_of(gh, tag)
    done = already_published(gh, releases, tag, build)
    if done:
        remove_drafts(gh, releases)
        lines = players_addresses(done, build.files, args.prerelease)
        print("Already published: release %s holds exactly these files at commit %s"
              % (tag, build.commit))
        print("\n".join(lines))
        summarize(args.summary, summary_published(tag, lines, True))
        return 0
    existing = tag_commit(gh, tag)
    if existing is not None and existing != build.commit:
        raise Failure("tag %s exists and names commit %s, not the built commit %s; give a new "
                      "version" % (tag, existing, build.commit))
    # The admin's signature waits in the draft: publishing the unsigned exe
    # over it would throw it away.
    if not args.draft_only and any(a.get("name") == SIGNED for r in releases if r.get("draft")
                                   for a in r.get("assets") or []):
        raise Failure("the draft of %s holds %s, signed on the admin's PC: publish it with the "
                      "\"publish signed draft\" workflow (publish-github.sh --publish-signed-draft), "
                      "or delete that file from the draft first" % (tag, SIGNED))
    page = args.page_url or default_page(args.repo)
    fields = {"target_commitish": build.commit, "name": tag, "body": notes(build, page),
              "prerelease": bool(args.prerelease)}
    try:
        release = take_over(gh, tag, fields, build.files, keep=(SIGNED,) if args.draft_only else ())
        if args.draft_only:
            _, _, release = gh.request("PATCH", "/releases/%d" % release["id"], fields,
                                       what="writing the draft's notes")
            print("Draft ready: %s" % release.get("html_url", ""))
            print("Next: download %s from the draft, sign it with signtool, upload it into the same "
                  "draft as %s, then run the \"publish signed draft\" workflow." % (EXE, SIGNED))
            summarize(args.summary, summary_draft(tag, release))
            return 0
    except Failure:
        say("the release stays an unpublished draft; players keep the previous release. A new run "
            "takes the draft over")
        raise
    published = publish_draft(gh, release, fields, args.prerelease)
    check_tag(gh, tag, build.commit)
    lines = players_addresses(published, build.files, args.prerelease)
    print("\n".join(lines))
    summarize(args.summary, summary_published(tag, lines, False))
    return 0


# --- The signed-draft road ----------------------------------------------------------


def run(cmd, what):
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure("%s: %s" % (what, (done.stderr or done.stdout).strip()))
    return done.stdout


def release_folder(work, files, unsigned, config, contact):
    """An unsigned release folder as release.sh lays it out, from the
    draft's files: the exe before signing, its document, the manifest and
    jar, BUILDINFO, the page, RELEASE.txt and SHA256SUMS."""
    record = record_fields(files["BUILDINFO"].decode("utf-8", "replace"))
    with open(config, "rb") as f:
        doc = f.read()
    if sha256(doc) != record.get("Config-SHA256"):
        raise Failure("%s is not the document this draft's exe was built from (BUILDINFO's "
                      "Config-SHA256): run from the tag's commit, or give --config" % config)
    dist = os.path.join(work, "release")
    os.mkdir(dist)
    for name, data in dict(files, **{EXE: unsigned, "config.json": doc}).items():
        if name not in ("SHA256SUMS", SIGNED):
            with open(os.path.join(dist, name), "wb") as f:
                f.write(data)
    fields = json.loads(doc.decode("utf-8"))
    manifest = parse(files.get("manifest.json", b"")) or {}
    jars = [n for n in files if n.endswith(".jar")]
    version = record.get("Version", "")
    launcher = record.get("Launcher-URL") or get_key(fields, "launcherUrl")
    run([sys.executable, os.path.join(TOP, "release", "download-page.py"), "--release", dist,
         "--launcher-url", launcher, "--version", version.replace("0.0.0-dev", ""),
         "--contact", contact], "could not write the download page")
    picture = next((n for n in sorted(os.listdir(dist)) if n.endswith(".png")), "")
    origin = subprocess.run(["git", "-C", TOP, "remote", "get-url", "origin"], capture_output=True,
                            text=True).stdout.strip() or "<the ZELKORA-Setup repository>"
    env = dict(os.environ, version=version, commit=record.get("Commit", "unknown"),
               dirty="" if record.get("Commit-State") == "clean" else
               " with uncommitted changes: others cannot rebuild this exe from the commit alone",
               origin=origin, signer="", timestamp_url="", contact=contact,
               github_api="" if record.get("GitHub-API") == "https://api.github.com" else record.get("GitHub-API", ""),
               modrinth_api="" if record.get("Modrinth-API") == "https://api.modrinth.com" else record.get("Modrinth-API", ""),
               launcher_url=launcher, manifest_url=get_key(fields, "manifestUrl"),
               doc_mod_url=get_key(fields, "modUrl"), mod_url=get_key(manifest, "url"),
               jar_name=jars[0] if jars else "", exe_size=str(len(unsigned)),
               manifest_size=str(len(files.get("manifest.json", b""))),
               jar_size=str(len(files[jars[0]])) if jars else "", picture=picture,
               rebuild="bash release/reproduce.sh --buildinfo RELEASE/BUILDINFO --config "
                       "RELEASE/config.json --against RELEASE/%s" % EXE)
    notes_text = subprocess.run(
        ["bash", "-c", 'source "$1" && release_notes', "-", os.path.join(TOP, "release", "release-notes.sh")],
        env=env, capture_output=True, text=True)
    if notes_text.returncode != 0:
        raise Failure("could not write RELEASE.txt: " + notes_text.stderr.strip())
    with open(os.path.join(dist, "RELEASE.txt"), "w", encoding="utf-8") as f:
        f.write(notes_text.stdout)
    names = sorted(n for n in os.listdir(dist))
    with open(os.path.join(dist, "SHA256SUMS"), "w") as f:
        for name in names:
            with open(os.path.join(dist, name), "rb") as g:
                f.write("%s  %s\n" % (sha256(g.read()), name))
    return dist


def put_in_place(dist, out):
    """DIST becomes OUT; an earlier release folder there is replaced, any
    other existing folder is refused."""
    if os.path.exists(out) and not os.path.isfile(os.path.join(out, "RELEASE.txt")) and os.listdir(out):
        raise Failure("%s exists and is not a release folder: choose another --out" % out)
    parent = os.path.dirname(os.path.abspath(out))
    os.makedirs(parent, exist_ok=True)
    stage = tempfile.mkdtemp(dir=parent, prefix=".signed.")
    shutil.copytree(dist, stage, dirs_exist_ok=True)
    os.chmod(stage, 0o755)
    if os.path.exists(out):
        old = stage + ".old"
        os.rename(out, old)
        os.rename(stage, out)
        shutil.rmtree(old)
    else:
        os.rename(stage, out)


def publish_signed_draft(gh, args):
    """The draft that --draft-only left, with the exe that the admin signed
    uploaded as ZELKORA-Setup.signed.exe: checked as adopt-signed.sh checks
    it, and published. Nothing on GitHub changes before the check passes."""
    tag = args.tag
    releases = releases_of(gh, tag)
    published = [r for r in releases if not r.get("draft")]
    drafts = [r for r in releases if r.get("draft")]
    if published:
        # A run that published and then failed: the same release again.
        source = published[0]
    elif not drafts:
        raise Failure("no draft of %s: run the release workflow with \"sign on my PC\" first" % tag)
    else:
        signed_drafts = [r for r in drafts if any(a["name"] == SIGNED for a in r.get("assets") or [])]
        source = (signed_drafts or drafts)[0]
    assets = {a["name"]: a for a in source.get("assets") or []}
    for name in ("BUILDINFO", EXE if SIGNED not in assets else SIGNED):
        if name not in assets:
            raise Failure("the %s of %s has no %s: %s" % (
                "release" if published else "draft", tag, name,
                "upload the exe you signed into the draft under that name" if name == SIGNED
                else "run the release workflow with \"sign on my PC\" again"))
    files = {n: gh.download(a, "downloading " + n) for n, a in assets.items()
             if n in (EXE, SIGNED, "BUILDINFO", "SHA256SUMS", "manifest.json") or n.endswith(".jar")}
    record = record_fields(files["BUILDINFO"].decode("utf-8", "replace"))
    built = record.get("Exe-SHA256", "")
    commit = record.get("Commit", "")
    sums = sums_of(files.get("SHA256SUMS", b"").decode("utf-8", "replace"))
    for name in files:
        if name not in (EXE, SIGNED, "SHA256SUMS") and sums.get(name) != sha256(files[name]):
            raise Failure("%s in the draft does not match its SHA256SUMS: run the release workflow "
                          "with \"sign on my PC\" again" % name)
    signed = files.pop(SIGNED, None)
    exe = files.get(EXE)
    if exe is not None and sha256(exe) == built:
        unsigned = exe
    else:
        # A run stopped after replacing the exe: the build comes back from
        # the signed one, checked against BUILDINFO.
        signed = signed if signed is not None else exe
        unsigned = signed_exe.unsigned(signed or b"", built)
        if unsigned is None:
            raise Failure("the %s in the draft is not this build (BUILDINFO's Exe-SHA256 %s), signed "
                          "or not: upload the right exe as %s" % (EXE, built, SIGNED))
    if signed is None:
        raise Failure("the draft has no %s: sign %s and upload it into the draft under that name"
                      % (SIGNED, EXE))

    with tempfile.TemporaryDirectory(prefix="zelkora-signed-") as work:
        dist = release_folder(work, files, unsigned, args.config, args.contact)
        with open(os.path.join(work, SIGNED), "wb") as f:
            f.write(signed)
        run(["bash", os.path.join(TOP, "release", "adopt-signed.sh"), dist, os.path.join(work, SIGNED)],
            "the signed exe is refused; the draft stays as it was")
        build = load_build(dist, args.repo, tag)
        if build.commit != commit:
            raise Failure("BUILDINFO changed on the way")
        put_in_place(dist, args.out)
    say("the signature checks out: %s, signed by %s" % (EXE, build.signer))

    page = args.page_url or default_page(args.repo)
    # A pre-release stays one: the draft says which it is.
    prerelease = bool(source.get("prerelease"))
    fields = {"target_commitish": build.commit, "name": tag, "body": notes(build, page),
              "prerelease": prerelease}
    if published:
        already_published(gh, releases, tag, build)
        remove_drafts(gh, releases)
        release = published[0]
        already = True
    else:
        # The signed exe takes the unsigned one's name: renamed in place, not
        # uploaded again.
        if SIGNED in assets and EXE in assets and asset_matches(assets[EXE], build.files[EXE]):
            delete_asset(gh, assets[SIGNED], SIGNED + ", already in place as " + EXE)
        elif SIGNED in assets:
            if EXE in assets:
                delete_asset(gh, assets[EXE], "the unsigned " + EXE)
            gh.request("PATCH", "/releases/assets/%d" % assets[SIGNED]["id"], {"name": EXE},
                       what="renaming %s to %s" % (SIGNED, EXE))
        for extra in drafts:
            if extra is not source:
                gh.request("DELETE", "/releases/%d" % extra["id"], what="removing a second draft")
        release = take_over(gh, tag, fields, build.files)
        release = publish_draft(gh, release, fields, prerelease)
        check_tag(gh, tag, build.commit)
        already = False
    lines = players_addresses(release, build.files, prerelease)
    print(("Already published: " if already else "Published, signed by %s: " % build.signer) + tag)
    print("\n".join(lines))
    print("The release folder: " + args.out)
    summarize(args.summary, summary_published(tag, lines, already) + [
        "", "서명: %s" % build.signer])
    return 0


def main(argv):
    p = argparse.ArgumentParser(prog="publish-github.sh", description=__doc__.split("\n\n")[0])
    p.add_argument("dist", nargs="?")
    p.add_argument("--repo", required=True, help="OWNER/REPO")
    p.add_argument("--tag", required=True)
    p.add_argument("--prerelease", action="store_true")
    p.add_argument("--draft-only", action="store_true")
    p.add_argument("--publish-signed-draft", action="store_true")
    p.add_argument("--out")
    p.add_argument("--contact", default="")
    p.add_argument("--config", default=os.path.join(TOP, "community", "config.json"))
    p.add_argument("--page-url", default="")
    p.add_argument("--summary", default="")
    p.add_argument("--api", default="https://api.github.com",
                   help="the REST API's address; http:// only for test services on this machine")
    args = p.parse_args(argv)
    if args.publish_signed_draft:
        if args.dist or not args.out or args.prerelease or args.draft_only:
            p.error("--publish-signed-draft takes --out DIR and no release folder")
    elif not args.dist or args.out:
        p.error("give the release folder (and --out only with --publish-signed-draft)")

    token = os.environ.get("GITHUB_TOKEN", "")
    try:
        if not token:
            raise Failure("GITHUB_TOKEN is empty: give the token in that variable")
        if not re.match(r"^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$", args.repo):
            raise Failure("--repo %s is not OWNER/REPO" % args.repo)
        if not re.match(r"^[0-9A-Za-z][0-9A-Za-z._+-]*$", args.tag):
            raise Failure("--tag %s is not a tag name" % args.tag)
        if not safe_for_token(args.api):
            raise Failure("--api %s: https only (http:// only for test services on this machine)"
                          % args.api)
        gh = GitHub(args.api, token, args.repo)
        if args.publish_signed_draft:
            return publish_signed_draft(gh, args)
        return publish(gh, args, load_build(args.dist, args.repo, args.tag))
    except Failure as e:
        say(str(e))
        summarize(args.summary, ["", "### %s: 게시하지 못했습니다" % args.tag, "",
                                 "플레이어는 이전 릴리스를 그대로 받습니다. 이유:", "",
                                 "    " + str(e)])
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
