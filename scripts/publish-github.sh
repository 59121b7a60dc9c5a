#!/usr/bin/env bash
# Publishes a release folder on GitHub Releases in one step for players: a
# draft release, every file of the folder uploaded to it (each retried a few
# times), and only then published and marked latest (a pre-release never is).
# A failed upload leaves the draft unpublished, so players keep the previous
# release.
#
#   GITHUB_TOKEN=... bash scripts/publish-github.sh DIST --repo OWNER/REPO --tag TAG
#        [--prerelease] [--api URL]
#
# DIST: a release folder (release.sh --out); the tag is made at the commit
# that its BUILDINFO records. A tag that already has a release is refused,
# and so is one that names another commit. --api: the REST API's address,
# default https://api.github.com; http:// only for test services on this
# machine. Prints the release's page and the addresses players will use.
# Exit status 0 when published, 1 when not, 2 for a wrong call.
set -euo pipefail
exec python3 "$(dirname "$0")/publish-github.py" "$@"
