#!/usr/bin/env bash
# Installs the npm packages that the tests use, each folder pinned by its
# package-lock.json: tests/nbt (the NBT reader that reads servers.dat back),
# tests/browser (playwright-core, which drives Debian's Chromium to check
# the download page) and tests/workflows (action-validator, which checks the
# GitHub workflows against the workflow schema). Idempotent; silent when the
# installed packages already match the lock files.
set -euo pipefail

tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests" && pwd)"

for dir in "$tests/nbt" "$tests/browser" "$tests/workflows"; do
  stamp="$dir/node_modules/.package-lock.json"
  # npm writes its own copy of the lock into node_modules; when it matches
  # the committed lock, the tree is already what `npm ci` would make.
  if [ -f "$stamp" ] && node -e '
    const a = require(process.argv[1]).packages, b = require(process.argv[2]).packages;
    for (const k of Object.keys(a)) if (k && (!b[k] || b[k].version !== a[k].version)) process.exit(1);
    for (const k of Object.keys(b)) if (!a[k]) process.exit(1);
  ' "$dir/package-lock.json" "$stamp" 2>/dev/null; then
    continue
  fi
  echo "Installing the tests' npm packages (npm ci in tests/$(basename "$dir"))"
  npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error >/dev/null
done
