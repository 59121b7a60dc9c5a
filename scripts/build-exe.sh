#!/usr/bin/env bash
# Builds ZELKORA-Setup.exe from this checkout with the windows preset, afresh
# in a folder of its own, with one configuration document compiled in.
#
#   bash scripts/build-exe.sh --config FILE --build-dir DIR
#        [--github-api URL] [--modrinth-api URL] [--version VERSION]
#
# The same checkout, document, addresses and version give the same exe byte
# for byte, whatever folders the checkout, DIR and the mingw library cache
# are in (ZELKORA_MINGW_CACHE chooses the cache, as for build-mingw-deps.sh).
# DIR is removed first; it must not exist or be an earlier build folder. The
# last line on standard output is the exe's path.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
config="" build_dir="" api_args=()
usage() {
  echo "usage: bash scripts/build-exe.sh --config FILE --build-dir DIR [--github-api URL] [--modrinth-api URL] [--version VERSION]" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --config) config=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --github-api) api_args+=("-DZELKORA_GITHUB_API=${2:?}"); shift 2 ;;
    --modrinth-api) api_args+=("-DZELKORA_MODRINTH_API=${2:?}"); shift 2 ;;
    --version) api_args+=("-DZELKORA_VERSION=${2:?}"); shift 2 ;;
    *) usage ;;
  esac
done
{ [ -n "$config" ] && [ -n "$build_dir" ]; } || usage
[ -f "$config" ] || { echo "build-exe: no such document: $config" >&2; exit 1; }
config=$(cd "$(dirname "$config")" && pwd)/$(basename "$config")

if [ -e "$build_dir" ]; then
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    echo "build-exe: $build_dir exists and is not a build folder" >&2
    exit 1
  fi
  rm -rf "$build_dir"
fi

prefix=$(bash "$top/scripts/build-mingw-deps.sh" | sed -n 's/^ZELKORA_MINGW_PREFIX=//p' | tail -n 1)
# Quiet unless it fails; then its output tells why.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$top" -B "$build_dir" --preset windows -DZELKORA_MINGW_PREFIX="$prefix" \
  -DZELKORA_CONFIG_JSON="$config" "${api_args[@]}" &&
  cmake --build "$build_dir" --target ZELKORA-Setup; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "build-exe: the build failed" >&2
  exit 1
fi
echo "$(cd "$build_dir" && pwd)/ZELKORA-Setup.exe"
