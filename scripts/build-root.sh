#!/usr/bin/env bash
# A Debian 12 (bookworm) build root: a small Debian system in a folder, with
# exactly the packages the Windows build needs, so that the exe built on any
# other Linux (WSL's Debian 13, an Ubuntu server) is the exe of a Debian 12
# host, byte for byte.
#
#   bash scripts/build-root.sh make
#        Makes the root unless a complete one is cached; the last line on
#        standard output is ZELKORA_BUILD_ROOT=<folder>.
#   bash scripts/build-root.sh run [--ro PATH]... [--rw PATH]... -- COMMAND...
#        Runs COMMAND inside the root, with each PATH at the same absolute
#        path as outside (--ro read-only, --rw writable), the host's mingw
#        library cache shared read-only and a library cache of the root's own.
#
# The root is made with mmdebstrap (else debootstrap) from Debian's archive,
# verified with Debian's keyring: on a Debian host the archive its apt
# sources name, elsewhere deb.debian.org. It lives in
# ${ZELKORA_BUILDROOT_CACHE:-~/.cache/zelkora-buildroot}/bookworm-<key>,
# named by a digest of what goes in, and is made under a temporary name that
# becomes the final one only once it is whole: an interrupted root is never
# used. Downloaded packages are kept in the cache's apt-archives folder for
# the next root. Commands run in a mount namespace of their own, so every
# mount is gone when they end, however they end; nothing outside the cache
# and the --rw paths is changed.
#
# Needs root; a user with sudo is asked for the password once.

# The hooks and scripts in single quotes expand inside the root.
# shellcheck disable=SC2016
set -euo pipefail

suite=bookworm

fail() {
  echo "build-root: $*" >&2
  exit 1
}

# Under sudo, the invoking user's cache, where that user's next run looks.
user_home=$HOME
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  user_home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
fi
cache=${ZELKORA_BUILDROOT_CACHE:-${XDG_CACHE_HOME:-$user_home/.cache}/zelkora-buildroot}
# The mingw library cache: one the caller names is the root's (nothing else
# shared); else the root keeps its own beside it and takes a complete prefix
# of the same key from the host's usual cache.
if [ -n "${ZELKORA_MINGW_CACHE:-}" ]; then
  mingw=$ZELKORA_MINGW_CACHE host_mingw=""
else
  mingw=$cache/mingw-$suite host_mingw=${XDG_CACHE_HOME:-$user_home/.cache}/zelkora-mingw
fi

# What the build needs and nothing else: the mingw-w64 toolchain and headers,
# zlib and the JSON headers, the build tools, and what fetches and unpacks
# Debian's source packages of the libraries.
packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev nlohmann-json3-dev
  cmake ninja-build dpkg-dev patch mawk xz-utils ca-certificates
)

# --- The archive ---------------------------------------------------------------

# "URI SUITE" of each deb entry of the host's apt sources, both formats.
host_entries() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() { if (deb) for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print u[i], s[j]
                         deb = 0; nu = 0; ns = 0 }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ { deb = ($0 ~ /[[:space:]]deb([[:space:]]|$)/) }
      /^URIs:/ { nu = split(substr($0, 6), u) }
      /^Suites:/ { ns = split(substr($0, 8), s) }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -e 's/\[[^]]*\]//' -e 's/^deb[[:space:]]\{1,\}\([^[:space:]]*\)[[:space:]]\{1,\}\([^[:space:]]*\).*/\1 \2/p' "$f"
  done
}
debian_suite='^(oldstable|stable|testing|unstable|sid|buster|bullseye|bookworm|trixie|forky|duke)'
# A Debian host's own archive and security archive (they are the same
# archive however near the mirror); elsewhere Debian's usual addresses.
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
# shellcheck disable=SC1091
if [ -r /etc/os-release ] && [ "$(. /etc/os-release && echo "${ID:-}")" = debian ]; then
  while read -r uri s; do
    uri=${uri%/}
    if [[ $s =~ $debian_suite-security$ ]]; then
      security=$uri
    elif [[ $s =~ $debian_suite$ ]] && [[ $uri =~ ^https?:// ]]; then
      mirror=$uri
    fi
  done < <(host_entries | tac)
fi
entries=(
  "deb $mirror $suite main"
  "deb $mirror $suite-updates main"
  "deb $security $suite-security main"
)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# The root's name: what goes in, and how it is made (the Making section
# below).
key=$(
  {
    echo "$suite"
    printf '%s\n' "${packages[@]}"
    sed -n '/^# --- Making/,/^# --- Running/p' "${BASH_SOURCE[0]}"
  } | sha256sum | cut -c1-16
)
root="$cache/$suite-$key"

# --- Root ------------------------------------------------------------------------

need_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  command -v sudo >/dev/null 2>&1 ||
    fail "making and entering the Debian 12 build root needs root, and sudo is not installed: run this as root"
  echo "build-root: the Debian 12 build root needs root; asking sudo" >&2
  # Through sudo with the same cache folders, so the root made is the one
  # the next run finds.
  local keep=(ZELKORA_BUILDROOT_CACHE="$cache")
  [ -z "${ZELKORA_MINGW_CACHE:-}" ] || keep+=(ZELKORA_MINGW_CACHE="$ZELKORA_MINGW_CACHE")
  [ -z "${XDG_CACHE_HOME:-}" ] || keep+=(XDG_CACHE_HOME="$XDG_CACHE_HOME")
  exec sudo "${keep[@]}" bash "${BASH_SOURCE[0]}" "$@"
}

# A root is a snapshot of the archive; a Debian 12 host takes its updates.
# Once a day the root's package lists are refreshed and, when Debian has
# newer versions of its packages, it is made again (from the downloads kept,
# so only the new packages are fetched). Offline, the root is used as it is.
up_to_date() {
  [ -z "$(find "$root/.zelkora-checked" "$root/.zelkora-build-root" -mmin -1440 2>/dev/null)" ] || return 0
  local pending
  if ! pending=$(unshare --mount sh -c '
      mount -t proc proc "$1/proc" && mount --bind /etc/resolv.conf "$1/etc/resolv.conf" &&
      chroot "$1" sh -c "apt-get -qq update >/dev/null 2>&1 && apt-get -s dist-upgrade"' sh "$root" 2>/dev/null); then
    echo "build-root: note: could not ask Debian's archive for updates; the build root stays as it is" >&2
    return 0
  fi
  if grep -q '^Inst ' <<<"$pending"; then
    echo "build-root: Debian has updated packages of the build root; making it again" >&2
    return 1
  fi
  touch "$root/.zelkora-checked"
}

# Measured on a 2-core machine with a nearby mirror; said before the wait.
make_estimate="about 4 minutes, 140 MB of downloads and 780 MB of disk, the first time"

ticker_pid=""
start_ticker() { # MESSAGE: a line every minute while a long step runs
  local message=$1 started=$SECONDS
  (
    while sleep 60; do
      echo "build-root: $message: $(((SECONDS - started) / 60)) min so far" >&2
    done
  ) &
  ticker_pid=$!
}
stop_ticker() {
  [ -z "$ticker_pid" ] || kill "$ticker_pid" 2>/dev/null || true
  ticker_pid=""
}

check_host() {
  command -v unshare >/dev/null 2>&1 || fail "unshare (util-linux) is missing"
  command -v mount >/dev/null 2>&1 || fail "mount is missing: sudo apt-get install mount"
  local err
  err=$(unshare --mount true 2>&1) ||
    fail "this system does not let root make a mount namespace (${err:-unshare --mount failed}): containers need --privileged or CAP_SYS_ADMIN"
  if command -v mmdebstrap >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
    tool=mmdebstrap
  elif command -v debootstrap >/dev/null 2>&1; then
    tool=debootstrap
  elif command -v apt-get >/dev/null 2>&1; then
    fail "mmdebstrap is missing: sudo apt-get install mmdebstrap debian-archive-keyring"
  else
    fail "this is not an apt system, and debootstrap is not installed: install debootstrap, or use a Debian or Ubuntu machine"
  fi
  [ -f "$keyring" ] ||
    fail "Debian's archive keyring $keyring is missing: sudo apt-get install debian-archive-keyring"
  local probe="$mirror/dists/$suite/Release"
  if command -v curl >/dev/null 2>&1; then
    curl -fsSI --max-time 30 -o /dev/null "$probe" 2>/dev/null ||
      fail "no route to Debian's archive: $probe does not answer (network, proxy, or firewall)"
  elif command -v wget >/dev/null 2>&1; then
    wget -q --spider --timeout=30 "$probe" ||
      fail "no route to Debian's archive: $probe does not answer (network, proxy, or firewall)"
  fi
}

# --- Making ------------------------------------------------------------------------
# What these lines do names the root (the key above).

make_root() {
  mkdir -p "$cache/apt-archives"
  exec 8>"$cache/.lock"
  flock 8
  if [ -f "$root/.zelkora-build-root" ] && up_to_date; then
    return 0
  fi
  check_host
  # Leftovers of interrupted runs: never used, removed.
  rm -rf "$cache/.making-"*
  local work
  work=$(mktemp -d "$cache/.making-$suite.XXXXXX")
  echo "build-root: making the Debian 12 build root in $root from $mirror ($make_estimate)" >&2
  start_ticker "making the Debian 12 build root"
  local log="$work.log" started=$SECONDS
  trap 'stop_ticker; rm -rf "$work" "$work.log"' EXIT
  local include
  include=$(
    IFS=,
    echo "${packages[*]}"
  )
  local ok=0
  if [ "$tool" = mmdebstrap ]; then
    # Packages from earlier roots are taken from the shared folder, and the
    # new ones put there; the root itself keeps none, only the package
    # lists, which the library build reads.
    unshare --mount mmdebstrap --mode=root --variant=apt --format=directory \
      --keyring="$keyring" --include="$include" \
      --skip=essential/unlink --skip=cleanup/apt/lists \
      --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
      --setup-hook="sync-in $cache/apt-archives /var/cache/apt/archives/" \
      --customize-hook="sync-out /var/cache/apt/archives $cache/apt-archives" \
      "$suite" "$work/root" "${entries[@]}" >"$log" 2>&1 && ok=1
  else
    mkdir -p "$work/root/var/cache/apt/archives"
    cp -a "$cache/apt-archives/." "$work/root/var/cache/apt/archives/" 2>/dev/null || true
    if debootstrap --variant=minbase --keyring="$keyring" "$suite" "$work/root" "$mirror" >"$log" 2>&1; then
      printf '%s\n' "${entries[@]}" >"$work/root/etc/apt/sources.list"
      cp /etc/resolv.conf "$work/root/etc/resolv.conf" 2>/dev/null || true
      # The updates and the security archive, as a Debian 12 host has them.
      if unshare --mount sh -c 'mount -t proc proc "$1/proc" && chroot "$1" sh -c "
          apt-get update && DEBIAN_FRONTEND=noninteractive apt-get -y dist-upgrade &&
          DEBIAN_FRONTEND=noninteractive apt-get -y --no-install-recommends install $2"' \
        sh "$work/root" "${packages[*]}" >>"$log" 2>&1; then
        cp -a "$work/root/var/cache/apt/archives/"*.deb "$cache/apt-archives/" 2>/dev/null || true
        rm -f "$work/root/var/cache/apt/archives/"*.deb
        ok=1
      fi
    fi
  fi
  stop_ticker
  if ((!ok)); then
    tail -n 30 "$log" >&2
    fail "could not make the Debian 12 build root (above: the last lines of the log)"
  fi
  rm -f "$log"
  # The host's resolver is mounted over this file while commands run.
  rm -f "$work/root/etc/resolv.conf"
  touch "$work/root/etc/resolv.conf"
  # Complete last: the marker, then the final name.
  {
    echo "Suite: $suite"
    echo "Archive: $mirror"
    echo "Made: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  } >"$work/root/.zelkora-build-root"
  rm -rf "$root"
  mv "$work/root" "$root"
  rmdir "$work"
  trap - EXIT
  echo "build-root: made in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s; $(du -sh "$root" | cut -f1) on disk" >&2
}

# --- Running -------------------------------------------------------------------

# The mounts, inside the namespace of unshare --mount: none of them outlives
# the command. $1 is the root; then "ro PATH" / "rw PATH" pairs up to "--".
inside() {
  local root=$1 mode path
  shift
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --bind /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t tmpfs tmpfs "$root/tmp"
  local shared=()
  [ -z "$host_mingw" ] || [ ! -d "$host_mingw" ] || shared=(ZELKORA_MINGW_SHARED="$host_mingw")
  while [ "$1" != -- ]; do
    mode=$1 path=$2
    shift 2
    mkdir -p "$root$path"
    mount --bind "$path" "$root$path"
    [ "$mode" = rw ] || mount -o remount,bind,ro "$root$path"
  done
  shift
  exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin \
    ZELKORA_IN_BUILD_ROOT=1 ZELKORA_MINGW_CACHE="$mingw" "${shared[@]}" "$@"
}

run_in_root() {
  local binds=() rw=() path
  while (($#)) && [ "$1" != -- ]; do
    case $1 in
      --ro | --rw)
        [ $# -ge 2 ] || usage
        path=$(realpath -e "$2") || fail "no such folder: $2"
        binds+=("$(printf '%s\t%s' "${1#--}" "$path")")
        [ "$1" = --ro ] || rw+=("$path")
        shift 2
        ;;
      *) usage ;;
    esac
  done
  if [ "${1:-}" != -- ] || [ $# -lt 2 ]; then usage; fi
  shift
  mkdir -p "$mingw"
  mingw=$(realpath -e "$mingw")
  binds+=("$(printf 'rw\t%s' "$mingw")")
  if [ -n "$host_mingw" ] && [ -d "$host_mingw" ]; then
    host_mingw=$(realpath -e "$host_mingw")
    binds+=("$(printf 'ro\t%s' "$host_mingw")")
  fi
  # Parents first, so a writable build folder inside the read-only checkout
  # is mounted over it.
  local ordered=()
  mapfile -t ordered < <(printf '%s\n' "${binds[@]}" | awk -F'\t' '{ print length($2) "\t" $0 }' |
    sort -n -k1,1 | cut -f2- | tr '\t' ' ')
  local pairs=() line
  for line in "${ordered[@]}"; do
    pairs+=("${line%% *}" "${line#* }")
  done
  export -f inside
  export host_mingw mingw
  local status=0
  # A mount that fails stops the command before it starts.
  unshare --mount bash -ec 'inside "$@"' inside "$root" "${pairs[@]}" -- "$@" || status=$?
  # What the root wrote for a user who came through sudo is that user's.
  if [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ]; then
    for path in "${rw[@]}"; do
      chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$path"
    done
  fi
  return "$status"
}

usage() {
  echo "usage: bash scripts/build-root.sh make | run [--ro PATH]... [--rw PATH]... -- COMMAND..." >&2
  exit 2
}

[ $# -ge 1 ] || usage
case $1 in
  make)
    [ $# -eq 1 ] || usage
    need_root "$@"
    make_root
    echo "ZELKORA_BUILD_ROOT=$root"
    ;;
  run)
    need_root "$@"
    shift
    make_root
    exec 8>&-
    run_in_root "$@"
    ;;
  *) usage ;;
esac
