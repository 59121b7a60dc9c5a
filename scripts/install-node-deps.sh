#!/usr/bin/env bash
# Installs the NBT reader that the unit tests use to read servers.dat back
# (tests/nbt, pinned by its package-lock.json). Idempotent; silent when the
# installed packages already match the lock file.
set -euo pipefail

dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/nbt" && pwd)"
stamp="$dir/node_modules/.package-lock.json"

# npm writes its own copy of the lock into node_modules; when it matches the
# committed lock, the tree is already what `npm ci` would make.
if [ -f "$stamp" ] && node -e '
  const a = require(process.argv[1]).packages, b = require(process.argv[2]).packages;
  for (const k of Object.keys(a)) if (k && (!b[k] || b[k].version !== a[k].version)) process.exit(1);
  for (const k of Object.keys(b)) if (!a[k]) process.exit(1);
' "$dir/package-lock.json" "$stamp" 2>/dev/null; then
  exit 0
fi

echo "Installing the NBT reader for the tests (npm ci in tests/nbt)"
npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error >/dev/null
