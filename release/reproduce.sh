#!/usr/bin/env bash
# Rebuilds ZELKORA-Setup.exe from this checkout in a fresh folder and
# compares it, byte for byte, with an exe built elsewhere: the
# check that a published installer was built from this source.
#
#   bash release/reproduce.sh [--buildinfo FILE] [--config FILE] [--against EXE]
#        [--shared-cache] [--version VERSION] [--github-api URL] [--modrinth-api URL]
#        [--build-root]
#
# --buildinfo: a release's build record (BUILDINFO). Its version and API
#   addresses are built unless given here, the libraries from its source
#   package versions, and in a build root its package versions are the
#   ones installed. When Debian's archive no longer serves one of them,
#   nothing is built: the versions are named, and where Debian keeps them.
#   The machine's toolchain, library sources and patches are compared with
#   it before building and, when the exes differ, the inputs that differ
#   are named.
# --config: the document compiled in (default launcher/config.json).
# --against: the exe to compare with, for instance a published one; an
#   Authenticode signature on it is taken off first. Without it, this
#   checkout is built as well, in a folder of its own, and the two compared.
# --shared-cache: the rebuild uses the usual mingw library cache. Without it
#   the libraries are rebuilt from Debian's sources in a cache of their own
#   in another folder too (several minutes), so that nothing of the first
#   build is shared.
# --build-root: build in a Debian 12 build root on Debian 12 too (other
#   systems always do); its packages are the ones compared with the record.
#   Both builds use the same root.
# Exit status 0 when the two are the same, 1 when they differ or a build
# failed.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
config="$top/launcher/config.json" against="" shared=0 buildinfo=""
version="" github_api="" modrinth_api="" build_root_args=()
usage() {
  echo "usage: bash release/reproduce.sh [--buildinfo FILE] [--config FILE] [--against EXE]" >&2
  echo "       [--shared-cache] [--version VERSION] [--github-api URL] [--modrinth-api URL] [--build-root]" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --buildinfo) buildinfo=${2:?}; shift 2 ;;
    --config) config=${2:?}; shift 2 ;;
    --against) against=${2:?}; shift 2 ;;
    --shared-cache) shared=1; shift ;;
    --build-root) build_root_args=(--build-root); shift ;;
    --version) version=${2:?}; shift 2 ;;
    --github-api) github_api=${2:?}; shift 2 ;;
    --modrinth-api) modrinth_api=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[ -f "$config" ] || { echo "reproduce: no such document: $config" >&2; exit 1; }
[ -z "$against" ] || [ -f "$against" ] || { echo "reproduce: no such exe: $against" >&2; exit 1; }
[ -z "$buildinfo" ] || [ -f "$buildinfo" ] || { echo "reproduce: no such build record: $buildinfo" >&2; exit 1; }
config=$(cd "$(dirname "$config")" && pwd)/$(basename "$config")

# shellcheck source=release/buildinfo.sh
source "$top/release/buildinfo.sh"
# shellcheck source=scripts/apt.sh
source "$top/scripts/apt.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/zelkora-reproduce.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The record is read strictly once, before anything else: everything below
# takes the checked copy, never the file given.
record=""
if [ -n "$buildinfo" ]; then
  record="$work/BUILDINFO"
  if ! buildinfo_read "$buildinfo" >"$record"; then
    echo "reproduce: refusing $buildinfo (above: why); nothing was built" >&2
    exit 1
  fi
fi
recorded() { sed -n "s/^$1: //p" "$record" | head -n 1; }
if [ -n "$buildinfo" ]; then
  [ -n "$version" ] || version=$(recorded Version)
  [ -n "$github_api" ] || github_api=$(recorded GitHub-API)
  [ -n "$modrinth_api" ] || modrinth_api=$(recorded Modrinth-API)
fi
api_args=()
[ -z "$github_api" ] || api_args+=(--github-api "$github_api")
[ -z "$modrinth_api" ] || api_args+=(--modrinth-api "$modrinth_api")
[ -z "$version" ] || api_args+=(--version "$version")

# The packages that build here are a build root's where one is used: with a
# record, one with the record's versions. Both builds take the same root.
build_root="" use_root=0
if ((${#build_root_args[@]})) || ! debian12_host; then
  use_root=1
fi
make_root() {
  build_root=$(bash "$top/release/build-root.sh" make "$@" | sed -n 's/^ZELKORA_BUILD_ROOT=//p' | tail -n 1)
  [ -n "$build_root" ] || exit 1
}
if [ -n "$buildinfo" ]; then
  # The record's versions, asked of Debian's archive before anything is
  # built: the library sources everywhere, the packages where a root
  # installs them.
  kinds=(Source)
  # The record as an argument: a command in the build root reads nothing
  # from standard input.
  ask=(bash -c "$(declare -f source_apt buildinfo_missing); r=\$1; shift; buildinfo_missing \"\$@\" <<<\"\$r\"" ask "$(cat "$record")")
  if ((use_root)); then
    kinds+=(Package)
    make_root --no-refresh
    ask=(env ZELKORA_BUILD_ROOT="$build_root" bash "$top/release/build-root.sh" run -- "${ask[@]}")
  fi
  status=0
  unserved=$("${ask[@]}" "${kinds[@]}") || status=$?
  if ((status == 2)); then
    echo "reproduce: note: could not ask Debian's archive for the versions $buildinfo names; going on" >&2
  elif ((status != 0)); then
    exit 1
  elif [ -n "$unserved" ]; then
    echo "reproduce: Debian's archive no longer serves these versions that $buildinfo names:" >&2
    while read -r kind name v; do
      if [ "$kind" = Package ]; then where=binary; else where=package; fi
      echo "  $kind $name $v (https://snapshot.debian.org/$where/$name/)" >&2
    done <<<"$unserved"
    echo "reproduce: nothing was built. Debian keeps every version it has published at snapshot.debian.org." >&2
    exit 1
  fi
  ZELKORA_MINGW_SOURCES=$(sed -n 's/^Source: \([^ ]*\) \([^ ]*\).*/\1=\2/p' "$record" | tr '\n' ' ')
  export ZELKORA_MINGW_SOURCES
  if ((use_root)); then
    make_root --buildinfo "$buildinfo"
  fi
elif ((use_root)); then
  make_root
fi
[ -z "$build_root" ] || export ZELKORA_BUILD_ROOT="$build_root"

# This machine's side of the build record; with a library prefix, its
# sources too.
machine() {
  echo "Version: ${version:-0.0.0-dev}"
  echo "Commit: $(git -C "$top" rev-parse HEAD 2>/dev/null || echo unknown)"
  echo "Config-SHA256: $(sha256sum <"$config" | cut -c1-64)"
  echo "GitHub-API: ${github_api:-https://api.github.com}"
  echo "Modrinth-API: ${modrinth_api:-https://api.modrinth.com}"
  buildinfo_inputs "$top" "${1:-}" "$build_root"
}
if [ -n "$buildinfo" ]; then
  differences=$(machine | buildinfo_differences "$record")
  if [ -n "$differences" ]; then
    echo "reproduce: note: this machine differs from $buildinfo:" >&2
    echo "$differences" >&2
  fi
fi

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
  cp "$(bash "$top/release/build-exe.sh" --config "$config" --build-dir "$work/first-build" \
    "${api_args[@]}" "${build_root_args[@]}" | tail -n 1)" "$first"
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
# The copy builds in the same root, entered by this checkout's build-root.sh.
cache_env+=(ZELKORA_BUILD_ROOT_SCRIPT="$top/release/build-root.sh")
second=$(env "${cache_env[@]}" bash "$work/elsewhere/zelkora/release/build-exe.sh" \
  --config "$config" --build-dir "$work/elsewhere/build" "${api_args[@]}" "${build_root_args[@]}" | tail -n 1)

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
if [ -n "$buildinfo" ]; then
  prefix=$(sed -n 's/^ZELKORA_MINGW_PREFIX:[A-Z]*=//p' "$work/elsewhere/build/CMakeCache.txt")
  differences=$(machine "$prefix" | buildinfo_differences "$record")
  if [ -n "$differences" ]; then
    echo "What this build had that differs from $buildinfo:" >&2
    echo "$differences" >&2
  else
    echo "Every input that $buildinfo records is the same here; the source checkout is" >&2
    echo "what is left (git status, and the commit's own files)." >&2
  fi
fi
exit 1
