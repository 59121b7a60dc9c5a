#!/usr/bin/env bash
# Publishes a release folder on GitHub Releases in one step for players: a
# draft release, the release's files uploaded to it, and only then
# published and marked latest (a pre-release never is). A failure leaves the
# draft unpublished, so players keep the previous release; running the same
# command again takes that draft over and finishes it.
#
#   GITHUB_TOKEN=... bash release/publish-github.sh DIST --repo OWNER/REPO --tag TAG
#        [--prerelease] [--draft | --draft-only] [--branch NAME] [--api URL] [--page-url URL]
#        [--summary FILE]
#   GITHUB_TOKEN=... bash release/publish-github.sh --publish-signed-draft --repo OWNER/REPO
#        --tag TAG --out DIR [--contact URL] [--config FILE] [--api URL] [--page-url URL]
#        [--summary FILE]
#   GITHUB_TOKEN=... bash release/publish-github.sh --fetch [--draft] --repo OWNER/REPO --tag TAG
#        --out DIR [--contact URL] [--config FILE] [--api URL] [--summary FILE]
#
# DIST: a release folder (release.sh --out); the tag is made at the commit
# that its BUILDINFO records. The release holds what players and the
# program fetch and what verifies them: ZELKORA-Setup.exe, manifest.json,
# the jar when the manifest or the document names it on this release,
# BUILDINFO, and SHA256SUMS listing exactly those. Its notes say in Korean
# which file players download and link the download page (--page-url,
# default https://OWNER.github.io/REPO/). A published release of the tag
# that holds exactly these files at the built commit is "already
# published"; any other is refused, and so is a tag that names another
# commit. Every call is tried again after a 5xx or a network error.
#
# --draft stops at a complete draft and makes the tag at the built commit
# (--branch: the branch it was built from, named when GitHub refuses the
# tag), for the workflow's publish job; a later run without it publishes
# that draft. --draft-only does the same for an exe signed on the admin's
# PC: download ZELKORA-Setup.exe from the draft, sign it with signtool,
# upload it into the same draft as ZELKORA-Setup.signed.exe, then run
# --publish-signed-draft. That checks the signed exe as adopt-signed.sh
# does (nothing changes on GitHub unless it passes), puts it in place of
# the exe, rewrites SHA256SUMS and the notes to name the signer, publishes,
# and writes the release folder (page included) into DIR. --config: the
# community document the exe was built from (default community/config.json),
# for the page's download address; --contact: the page's contact.
#
# --fetch writes into DIR the release folder (page, RELEASE.txt and
# SHA256SUMS included) of TAG's published release, or with --draft of its
# complete draft, from GitHub itself: every file checked against the
# release's SHA256SUMS, the exe against BUILDINFO (the build, or the build
# signed); "Pre-release: yes|no" on standard output says which it is.
#
# --api: the REST API's address, default https://api.github.com; http://
# only for test services on this machine. --summary FILE: a short Korean
# report appended to FILE (the workflow gives $GITHUB_STEP_SUMMARY).
# Exit status 0 when published (or already), or with --draft-only when the
# draft is complete; 1 when not; 2 for a wrong call.
set -euo pipefail
exec python3 "$(dirname "$0")/publish-github.py" "$@"
