#!/usr/bin/env bash
# Rebuilds ZELKORA-Setup.exe from this checkout in a fresh folder and
# compares it, byte for byte, with an exe built elsewhere: the
# check that a published installer was built from this source.
#
#   bash scripts/reproduce.sh [--config FILE] [--against EXE] [--shared-cache]
#        [--github-api URL] [--modrinth-api URL]
#
# --config: the document compiled in (default launcher/config.json).
# --against: the exe to compare with, for instance a published one; an
#   Authenticode signature on it is taken off first. Without it, this
#   checkout is built as well, in a folder of its own, and the two compared.
# --shared-cache: the rebuild uses the usual mingw library cache. Without it
#   the libraries are rebuilt from Debian's sources in a cache of their own
#   in another folder too (several minutes), so that nothing of the first
#   build is shared.
# Exit status 0 when the two are the same, 1 when they differ or a build
# failed.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
config="$top/launcher/config.json" against="" shared=0 api_args=()
usage() {
  sed -n '6,7p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while (($#)); do
  case $1 in
    --config) config=${2:?}; shift 2 ;;
    --against) against=${2:?}; shift 2 ;;
    --shared-cache) shared=1; shift ;;
    --github-api | --modrinth-api) api_args+=("$1" "${2:?}"); shift 2 ;;
    *) usage ;;
  esac
done
[ -f "$config" ] || { echo "reproduce: no such document: $config" >&2; exit 1; }
[ -z "$against" ] || [ -f "$against" ] || { echo "reproduce: no such exe: $against" >&2; exit 1; }
config=$(cd "$(dirname "$config")" && pwd)/$(basename "$config")

work=$(mktemp -d "${TMPDIR:-/tmp}/zelkora-reproduce.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -n "$(git -C "$top" status --porcelain)" ]; then
  echo "reproduce: note: the checkout differs from its commit $(git -C "$top" rev-parse --short HEAD); the rebuild takes its files as they are" >&2
fi

# The first exe: the one given, without its signature, or this checkout's.
first="$work/first.exe"
if [ -n "$against" ]; then
  if osslsigncode extract-signature -in "$against" -out "$work/signature" >/dev/null 2>&1; then
    osslsigncode remove-signature -in "$against" -out "$first" >/dev/null
    echo "Took the Authenticode signature off $against" >&2
  else
    cp "$against" "$first"
  fi
else
  echo "Building this checkout" >&2
  cp "$(bash "$top/scripts/build-exe.sh" --config "$config" --build-dir "$work/first-build" \
    "${api_args[@]}" | tail -n 1)" "$first"
fi

# The second: the same files in another folder (those git tracks and the new
# ones it does not ignore), with a library cache of its own unless the usual
# one is shared.
mkdir -p "$work/elsewhere/zelkora"
(cd "$top" && git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) |
  tar -C "$work/elsewhere/zelkora" -xf -
cache_env=()
if ((!shared)); then
  cache_env=(ZELKORA_MINGW_CACHE="$work/elsewhere/mingw-cache")
  echo "Rebuilding the mingw libraries in $work/elsewhere/mingw-cache" >&2
fi
echo "Building the copy in $work/elsewhere" >&2
second=$(env "${cache_env[@]}" bash "$work/elsewhere/zelkora/scripts/build-exe.sh" \
  --config "$config" --build-dir "$work/elsewhere/build" "${api_args[@]}" | tail -n 1)

a=$(sha256sum <"$first" | cut -c1-64)
b=$(sha256sum <"$second" | cut -c1-64)
echo "first:  $a"
echo "second: $b"
if [ "$a" = "$b" ]; then
  echo "The same exe, byte for byte."
  exit 0
fi
echo "The two exes differ (cmp -l shows where; diffoscope tells what)." >&2
cmp -l "$first" "$second" | head -n 20 >&2 || true
exit 1
