#!/usr/bin/env bash
# Builds ZELKORA-Setup.exe from this checkout with the windows preset, afresh
# in a folder of its own, with one configuration document compiled in.
#
#   bash release/build-exe.sh --config FILE --build-dir DIR
#        [--github-api URL] [--modrinth-api URL] [--version VERSION] [--build-root]
#        [--no-refresh]
#
# The same checkout, document, addresses and version give the same exe byte
# for byte, whatever folders the checkout, DIR and the mingw library cache
# are in (ZELKORA_MINGW_CACHE chooses the cache, as for build-mingw-deps.sh).
# DIR is removed first; it must not exist or be an earlier build folder. The
# last line on standard output is the exe's path.
#
# On any system but Debian 12, and with --build-root on Debian 12 too, the
# build runs inside a Debian 12 build root (release/build-root.sh), whose
# packages are those of a Debian 12 host: the exe is the same. The build
# folder then holds build-root.txt, the root's folder. ZELKORA_BUILD_ROOT
# names the root to use (reproduce.sh builds twice in one); else the
# current one is taken, refreshed when Debian has updated its packages
# unless --no-refresh.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
config="" build_dir="" api_args=() pass=() build_root=0 refresh_args=()
usage() {
  echo "usage: bash release/build-exe.sh --config FILE --build-dir DIR [--github-api URL] [--modrinth-api URL] [--version VERSION] [--build-root] [--no-refresh]" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --config) config=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --github-api) api_args+=("-DZELKORA_GITHUB_API=${2:?}"); pass+=("$1" "$2"); shift 2 ;;
    --modrinth-api) api_args+=("-DZELKORA_MODRINTH_API=${2:?}"); pass+=("$1" "$2"); shift 2 ;;
    --version) api_args+=("-DZELKORA_VERSION=${2:?}"); pass+=("$1" "$2"); shift 2 ;;
    --build-root) build_root=1; shift ;;
    --no-refresh) refresh_args=(--no-refresh); shift ;;
    *) usage ;;
  esac
done
{ [ -n "$config" ] && [ -n "$build_dir" ]; } || usage
[ -f "$config" ] || { echo "build-exe: no such document: $config" >&2; exit 1; }
config=$(cd "$(dirname "$config")" && pwd)/$(basename "$config")

# shellcheck source=release/buildinfo.sh
source "$top/release/buildinfo.sh"
in_root=0
if [ -z "${ZELKORA_IN_BUILD_ROOT:-}" ] && { ((build_root)) || ! debian12_host; }; then
  in_root=1
fi

# Inside a build root the folder is the one the host emptied and mounted.
if [ -e "$build_dir" ] && [ -z "${ZELKORA_IN_BUILD_ROOT:-}" ]; then
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    echo "build-exe: $build_dir exists and is not a build folder" >&2
    exit 1
  fi
  rm -rf "$build_dir"
fi

if ((in_root)); then
  mkdir -p "$build_dir"
  build_dir=$(cd "$build_dir" && pwd)
  root=${ZELKORA_BUILD_ROOT:-}
  # reproduce.sh names its own checkout's: a copy of it elsewhere (in /tmp)
  # is not where root runs anything from.
  build_root_script=${ZELKORA_BUILD_ROOT_SCRIPT:-$top/release/build-root.sh}
  if [ -z "$root" ]; then
    root=$(bash "$build_root_script" make "${refresh_args[@]}" | sed -n 's/^ZELKORA_BUILD_ROOT=//p' | tail -n 1)
    [ -n "$root" ] || exit 1
  fi
  echo "build-exe: building in the Debian 12 build root $root" >&2
  # The same paths inside: the checkout read-only, the build folder
  # writable, and the document in it, where the build's user reads it
  # whoever made its folder.
  cp "$config" "$build_dir/config.json"
  ZELKORA_BUILD_ROOT=$root bash "$build_root_script" run --ro "$top" --rw "$build_dir" -- \
    bash "$top/release/build-exe.sh" --config "$build_dir/config.json" --build-dir "$build_dir" "${pass[@]}" >/dev/null
  printf '%s\n' "$root" >"$build_dir/build-root.txt"
  echo "$build_dir/ZELKORA-Setup.exe"
  exit 0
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
