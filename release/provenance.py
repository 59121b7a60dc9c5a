#!/usr/bin/env python3
"""Checks where the exe of a draft signed on the admin's PC was built,
before "publish signed draft" publishes it: whoever may edit the draft may
swap the exe and its BUILDINFO together, so neither is taken on trust.

    GITHUB_TOKEN=... python3 release/provenance.py --repo OWNER/REPO --tag TAG
        [--api URL] [--private] [--branch main] [--summary FILE]

The build (the exe less its signature, which must be the one BUILDINFO
records) must carry an attestation made by the release workflow of this
repository (`gh attestation verify --signer-workflow`, which checks the
attestation's signature). A private repository gets no attestation on
GitHub's Free, Pro and Team plans: there, BUILDINFO's commit must be on
the branch. Either way the run's page says which check was made. Exit
status 0 when the check passes, 1 when not."""
import argparse
import os
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import github_client  # noqa: E402
import signed_exe  # noqa: E402
from github_client import Failure, GitHub, safe_for_token, say  # noqa: E402
from github_release import download_asset, releases_of  # noqa: E402
from release_files import EXE, SIGNED, record_fields, sha256  # noqa: E402
from release_texts import summarize  # noqa: E402

WORKFLOW = ".github/workflows/release.yml"


def the_build(gh, tag):
    """(the exe as built, BUILDINFO's fields) of TAG's release, or of the
    draft that waits for publishing."""
    releases = releases_of(gh, tag)
    published = [r for r in releases if not r.get("draft")]
    drafts = [r for r in releases if r.get("draft")]
    source = (published or drafts or [None])[0]
    if source is None:
        raise Failure("no draft of %s: run the release workflow with \"sign on my PC\" first" % tag)
    assets = {a["name"]: a for a in source.get("assets") or []}
    if "BUILDINFO" not in assets or (EXE not in assets and SIGNED not in assets):
        raise Failure("the draft of %s has no BUILDINFO or %s: run the release workflow with "
                      "\"sign on my PC\" again" % (tag, EXE))
    record = record_fields(download_asset(gh, assets["BUILDINFO"], "downloading BUILDINFO")
                           .decode("utf-8", "replace"))
    exe = download_asset(gh, assets.get(EXE) or assets[SIGNED], "downloading " + EXE)
    built = record.get("Exe-SHA256", "")
    unsigned = exe if sha256(exe) == built else signed_exe.unsigned(exe, built)
    if unsigned is None:
        raise Failure("the %s of %s is not the build that its BUILDINFO records (Exe-SHA256 %s)"
                      % (EXE, tag, built))
    return unsigned, record


def attested(repo, exe, server):
    """Whether gh finds an attestation of EXE signed by this repository's
    release workflow."""
    with tempfile.TemporaryDirectory(prefix="zelkora-provenance-") as work:
        path = os.path.join(work, EXE)
        with open(path, "wb") as f:
            f.write(exe)
        env = dict(os.environ, GH_TOKEN=os.environ.get("GITHUB_TOKEN", ""))
        host = urllib.parse.urlsplit(server).hostname or "github.com"
        if host != "github.com":
            env["GH_HOST"] = host
        try:
            done = subprocess.run(["gh", "attestation", "verify", path, "--repo", repo,
                                   "--signer-workflow", "%s/%s" % (repo, WORKFLOW)],
                                  capture_output=True, text=True, env=env, timeout=300)
        except FileNotFoundError:
            raise Failure("gh is not installed: the provenance check runs on GitHub's own runner")
    return done.returncode == 0, (done.stderr or done.stdout).strip()


def on_branch(gh, commit, branch):
    try:
        _, _, doc = gh.request("GET", "/compare/%s...%s" % (urllib.parse.quote(branch, safe=""), commit),
                               what="comparing %s with %s" % (commit, branch))
    except Failure as e:
        if e.status == 404:
            return False
        raise
    return (doc or {}).get("status") in ("identical", "behind")


def check(gh, args):
    exe, record = the_build(gh, args.tag)
    commit = record.get("Commit", "")
    if args.private:
        if not on_branch(gh, commit, args.branch):
            raise Failure("BUILDINFO's commit %s is not on %s: this exe was not built from this "
                          "repository's history; do not publish it" % (commit, args.branch))
        return ("Provenance: a private repository, which GitHub gives no attestation: BUILDINFO's "
                "commit %s is on %s." % (commit, args.branch))
    ok, detail = attested(args.repo, exe, args.server)
    if not ok:
        raise Failure("the build %s carries no attestation from %s of %s: it was not built by this "
                      "repository's release workflow; do not publish it (%s)"
                      % (sha256(exe), WORKFLOW, args.repo, detail))
    return ("Provenance: the build %s carries an attestation from %s of %s."
            % (sha256(exe), WORKFLOW, args.repo))


def main(argv):
    p = argparse.ArgumentParser(prog="provenance.py")
    p.add_argument("--repo", required=True)
    p.add_argument("--tag", required=True)
    p.add_argument("--api", default="https://api.github.com")
    p.add_argument("--server", default="https://github.com")
    p.add_argument("--private", action="store_true")
    p.add_argument("--branch", default="main")
    p.add_argument("--summary", default="")
    args = p.parse_args(argv)
    github_client.NAME = "provenance"
    token = os.environ.get("GITHUB_TOKEN", "")
    try:
        if not token:
            raise Failure("GITHUB_TOKEN is empty: the job passes its token")
        if not safe_for_token(args.api):
            raise Failure("--api %s: https only" % args.api)
        line = check(GitHub(args.api, token, args.repo), args)
    except Failure as e:
        say(str(e))
        summarize(args.summary, ["", "### %s: 출처를 확인하지 못해 게시하지 않습니다" % args.tag, "",
                                 "    " + str(e)])
        return 1
    print(line)
    summarize(args.summary, ["", line])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
