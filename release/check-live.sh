#!/usr/bin/env bash
# Checks a release once it is uploaded: fetches what players' runs will
# fetch, through the program's own HTTP client (tools/check_live.cpp), and
# compares it with the release folder: the exe at launcherUrl, the manifest
# and the jar it names, the jar at modUrl, every redirect hop, the launcher's
# and Fabric API's listings that a first run needs, the download page when
# its address is given, and the bytes each player's start costs. The jar at
# modUrl is checked only when the program fetches it (no manifest, or one
# that names no url). One line per check, then a summary.
#
#   bash release/check-live.sh [--github-api URL] [--modrinth-api URL] [--page-url URL]
#                              [--allow-http] DIST
#
# DIST: a release folder (release.sh --out). The API addresses default to
# those that its BUILDINFO records; --allow-http takes http:// addresses, for
# test services. Exit status 0 when every check passed, 1 when one failed,
# 2 for a wrong call, 3 when GitHub's rate limit kept the GitHub check from
# being made ("GitHub's limit, check again after HH:MM", UTC): that is not a
# mismatch. GITHUB_TOKEN, when set, authorizes the GitHub API call (the
# workflow gives the job's token; anonymous calls share 60 an hour per
# address). --page-url: the page's address, whose answer must be
# the release's index.html. The checker is built once in
# build/release-tools, like the release command's document checker;
# ZELKORA_CHECK_LIVE names one already built instead.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
(($#)) || {
  echo "usage: bash release/check-live.sh [--github-api URL] [--modrinth-api URL] [--page-url URL]" \
    "[--allow-http] DIST" >&2
  exit 2
}

tool=${ZELKORA_CHECK_LIVE:-}
if [ -z "$tool" ]; then
  tools="$top/build/release-tools"
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  if ! { cmake -S "$top" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELKORA_TESTS=OFF &&
    cmake --build "$tools" --target check_live; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "check-live: could not build the checker (bash scripts/install-deps.sh --release)" >&2
    exit 2
  fi
  tool="$tools/check_live"
fi
"$tool" "$@"
