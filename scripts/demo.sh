#!/usr/bin/env bash
# Builds the program and runs it once in a scratch folder (demo/), with its
# local application data and user profile inside that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target ZELKORA-Setup
demo="$PWD/demo"
rm -rf "$demo" && mkdir -p "$demo/local" "$demo/home/Desktop"
echo "--- running build/release/ZELKORA-Setup in $demo"
set +e
(cd "$demo" && LOCALAPPDATA="$demo/local" USERPROFILE="$demo/home" \
  "$OLDPWD/build/release/ZELKORA-Setup" </dev/null)
status=$?
set -e
echo "--- exit status $status"
echo "--- files written:"
(cd "$demo" && find . -mindepth 1 | sort)
