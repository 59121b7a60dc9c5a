#!/usr/bin/env python3
"""Publishes a release folder on GitHub Releases in one step for players
(scripts/publish-github.sh is the command; see its usage).

The release is made as a draft, every file of the folder goes up to it, and
only then is it published: `releases/latest/download/...` never names a
release that is still missing files. A pre-release is never marked latest.
The token is read from GITHUB_TOKEN and sent only in the Authorization
header, only over https (or plain http to this machine, for test services).
"""
import argparse
import json
import os
import re
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

API_VERSION = "2022-11-28"
UPLOAD_TRIES = 4
# Longer waits than this are reported rather than slept through: the run
# would sit idle, and the admin can start it again later.
MAX_RETRY_AFTER = 60
MAX_WAITS = 3
CONTENT_TYPES = {
    ".exe": "application/vnd.microsoft.portable-executable",
    ".jar": "application/java-archive",
    ".json": "application/json",
    ".html": "text/html; charset=utf-8",
    ".png": "image/png",
    ".txt": "text/plain; charset=utf-8",
}
TEXT_FILES = {"BUILDINFO", "SHA256SUMS"}
# GitHub renames an asset whose name has other characters; the addresses in
# the manifest and the document would then lead nowhere.
ASSET_NAME = re.compile(r"^[A-Za-z0-9._-]+$")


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


class NoRedirects(urllib.request.HTTPRedirectHandler):
    # A redirect would carry the Authorization header to wherever it leads.
    def redirect_request(self, *args):
        return None


class GitHub:
    def __init__(self, api, token, sleep=time.sleep):
        self.api = api.rstrip("/")
        self.token = token
        self.sleep = sleep
        self.opener = urllib.request.build_opener(NoRedirects)

    def request(self, method, url, body=None, content_type=None, what=""):
        """(status, headers, parsed JSON or None). Any status from 300 on
        raises Failure with a message for the admin and the status; a short
        rate limit is waited out first, a few times."""
        if not url.startswith(("http://", "https://")):
            url = self.api + url
        if not safe_for_token(url):
            raise Failure("refusing to send the token to %s: not https" % url)
        data = None
        headers = {
            "Authorization": "Bearer " + self.token,
            "Accept": "application/vnd.github+json",
            "X-GitHub-Api-Version": API_VERSION,
            "User-Agent": "ZELKORA-Setup-publish",
        }
        if body is not None:
            if isinstance(body, (dict, list)):
                data = json.dumps(body).encode("utf-8")
                headers["Content-Type"] = "application/json"
            else:
                data = body
                headers["Content-Type"] = content_type or "application/octet-stream"
        waits = 0
        while True:
            req = urllib.request.Request(url, data=data, method=method, headers=headers)
            try:
                with self.opener.open(req, timeout=300) as answer:
                    return answer.status, answer.headers, parse(answer.read())
            except urllib.error.HTTPError as e:
                doc = parse(e.read())
                wait = retry_after(e.code, e.headers, doc)
                if wait is not None and wait <= MAX_RETRY_AFTER and waits < MAX_WAITS:
                    waits += 1
                    say("GitHub asks to wait %d seconds before the next request (rate limit); waiting"
                        % wait)
                    self.sleep(wait)
                    continue
                raise Failure(explain(e.code, e.headers, doc, what, wait), e.code) from None
            except (urllib.error.URLError, OSError) as e:
                reason = getattr(e, "reason", e)
                raise Failure("%s: no answer from %s: %s" % (what or method, url, reason)) from None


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


def built_commit(dist):
    try:
        with open(os.path.join(dist, "BUILDINFO"), encoding="utf-8") as f:
            fields = dict(line.split(": ", 1) for line in f.read().splitlines() if ": " in line)
    except OSError:
        raise Failure("%s has no BUILDINFO: not a release folder (scripts/release.sh --out)" % dist)
    commit = fields.get("Commit", "")
    if not re.match(r"^[0-9a-f]{40}$", commit):
        raise Failure("BUILDINFO names no commit (%r): the release's tag would point nowhere" % commit)
    if fields.get("Commit-State") != "clean":
        say("warning: the release was built from a checkout with uncommitted changes: the tag's "
            "commit alone does not give this exe")
    return commit


def tag_commit(gh, repo, tag):
    """The commit that the tag names, or None when there is no such tag."""
    ref = urllib.parse.quote(tag, safe="")
    try:
        _, _, doc = gh.request("GET", "/repos/%s/git/ref/tags/%s" % (repo, ref), what="tag " + tag)
    except Failure as e:
        if e.status == 404:
            return None
        raise
    obj = doc["object"]
    # An annotated tag is an object of its own that names the commit.
    while obj.get("type") == "tag":
        _, _, doc = gh.request("GET", "/repos/%s/git/tags/%s" % (repo, obj["sha"]),
                               what="tag " + tag)
        obj = doc["object"]
    return obj["sha"]


def release_exists(gh, repo, tag):
    try:
        gh.request("GET", "/repos/%s/releases/tags/%s" % (repo, urllib.parse.quote(tag, safe="")),
                   what="release " + tag)
        return True
    except Failure as e:
        if e.status == 404:
            return False
        raise


def upload(gh, repo, release, path):
    """Uploads one file, trying again after a failure. A failed upload can
    leave a half asset of that name behind, which would refuse the next try,
    so it is deleted first."""
    name = os.path.basename(path)
    with open(path, "rb") as f:
        data = f.read()
    url = fill_upload_url(release["upload_url"], name)
    last = ""
    for attempt in range(1, UPLOAD_TRIES + 1):
        if attempt > 1:
            gh.sleep(2 ** (attempt - 2))
            _, _, assets = gh.request("GET", "/repos/%s/releases/%d/assets" % (repo, release["id"]),
                                      what="listing the draft's files")
            for asset in assets or []:
                if asset.get("name") == name:
                    gh.request("DELETE", "/repos/%s/releases/assets/%d" % (repo, asset["id"]),
                               what="removing the half-uploaded " + name)
        try:
            _, _, asset = gh.request("POST", url, data, content_type(name), what="uploading " + name)
        except Failure as e:
            last = str(e)
            say("%s (try %d of %d)" % (last, attempt, UPLOAD_TRIES))
            continue
        if not isinstance(asset, dict) or asset.get("name") != name or asset.get("size") != len(data):
            raise Failure("GitHub stored %s as %r of %r bytes, not %d bytes"
                          % (name, (asset or {}).get("name"), (asset or {}).get("size"), len(data)))
        return asset
    raise Failure("could not upload %s after %d tries: %s" % (name, UPLOAD_TRIES, last))


def main(argv):
    p = argparse.ArgumentParser(prog="publish-github.sh", description=__doc__.split("\n\n")[0])
    p.add_argument("dist")
    p.add_argument("--repo", required=True, help="OWNER/REPO")
    p.add_argument("--tag", required=True)
    p.add_argument("--prerelease", action="store_true")
    p.add_argument("--api", default="https://api.github.com",
                   help="the REST API's address; http:// only for test services on this machine")
    args = p.parse_args(argv)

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
        if not os.path.isdir(args.dist):
            raise Failure("no such release folder: %s" % args.dist)
        files = sorted(f for f in os.listdir(args.dist)
                       if os.path.isfile(os.path.join(args.dist, f)))
        for name in files:
            if not ASSET_NAME.match(name):
                raise Failure("%s: GitHub would rename this file; use letters, digits, '.', '_' "
                              "and '-'" % name)
        if "ZELKORA-Setup.exe" not in files:
            raise Failure("%s has no ZELKORA-Setup.exe: not a release folder" % args.dist)
        commit = built_commit(args.dist)
        return publish(GitHub(args.api, token), args, files, commit)
    except Failure as e:
        say(str(e))
        return 1


def publish(gh, args, files, commit):
    repo, tag = args.repo, args.tag
    # Rolling back is another action: a published release is never replaced.
    if release_exists(gh, repo, tag):
        raise Failure("a release for tag %s exists already; give a new version (to roll back, "
                      "mark the earlier release as latest instead)" % tag)
    existing = tag_commit(gh, repo, tag)
    if existing is not None and existing != commit:
        raise Failure("tag %s exists and names commit %s, not the built commit %s; give a new "
                      "version" % (tag, existing, commit))

    _, _, release = gh.request("POST", "/repos/%s/releases" % repo, {
        "tag_name": tag, "target_commitish": commit, "name": tag, "draft": True,
        "prerelease": bool(args.prerelease)}, what="creating the draft release")
    say("draft release %s made; uploading %d files" % (tag, len(files)))
    assets = {}
    try:
        for name in files:
            assets[name] = upload(gh, repo, release, os.path.join(args.dist, name))
            say("uploaded " + name)
    except Failure:
        say("the release stays an unpublished draft; players keep the previous release. "
            "Delete the draft on %s before the next try" % release.get("html_url", "the releases page"))
        raise

    _, _, published = gh.request("PATCH", "/repos/%s/releases/%d" % (repo, release["id"]), {
        "draft": False, "make_latest": "false" if args.prerelease else "true"},
        what="publishing the release")
    page = published.get("html_url", "")
    print("Release page: " + page)
    if args.prerelease:
        print("A pre-release: releases/latest still leads to the previous release.")
        print("Its files:")
        for name in files:
            print("  " + assets[name].get("browser_download_url", name))
    else:
        latest = re.sub(r"/releases/tag/[^/]+$", "/releases/latest/download/", page)
        print("Players' addresses (the latest release):")
        for name in ("ZELKORA-Setup.exe", "manifest.json"):
            if name in files:
                print("  " + latest + name)
        for name in files:
            if name.endswith(".jar"):
                print("  " + assets[name].get("browser_download_url", name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
