#!/usr/bin/env bash
# A Debian 12 (bookworm) build root: a small Debian system in a folder, with
# exactly the packages the Windows build needs, so that the exe built on any
# other Linux (WSL's Debian 13, an Ubuntu server) is the exe of a Debian 12
# host, byte for byte.
#
#   bash release/build-root.sh make [--no-refresh] [--buildinfo FILE]
#        Makes the root unless a complete one is there; the last line on
#        standard output is ZELKORA_BUILD_ROOT=<folder>. Once a day it asks
#        Debian's archive for updates of the root's packages and, when there
#        are any, makes a new root beside the current one (--no-refresh keeps
#        the current one). With --buildinfo, a root with exactly the package
#        versions that the release's build record names.
#   bash release/build-root.sh prune
#        Removes every root but the newest and the one before it (pinned
#        ones and those of older checkouts too: each is 780 MB).
#   bash release/build-root.sh run [--ro PATH]... [--rw PATH]... -- COMMAND...
#        Runs COMMAND inside the root (the one ZELKORA_BUILD_ROOT names, else
#        the current one), with each PATH at the same absolute path as
#        outside (--ro read-only, --rw writable), the host's mingw library
#        cache shared read-only and a library cache of the root's own.
#
# The root is made with mmdebstrap (else debootstrap; ZELKORA_BUILDROOT_TOOL
# chooses one) from Debian's archive, verified with Debian's keyring: on a
# Debian host the archive its apt sources name, elsewhere deb.debian.org.
# Roots live in a place only root can write,
# ${ZELKORA_BUILDROOT_CACHE:-/var/cache/zelkora-buildroot}, as
# bookworm-<key>-<when made> (key: a digest of what goes in); a root is made
# under a temporary name that becomes the final one only once it is whole
# (a pinned one, once dpkg-query confirms each version), and is never
# changed afterwards: commands see it through a layer in memory. Downloaded
# packages are kept in the cache's apt-archives folder for the next root.
#
# Commands run as an unprivileged user (the invoking user under sudo, else
# the root's own build user, to whom a root caller's folders are lent and
# given back, journalled in the cache so that a killed run's are given back
# at the next start) without new privileges, in a mount and PID namespace
# of their own, in a session of their own without a terminal and with
# nothing on standard input: a fresh /proc, a /dev of null, zero, full,
# random and urandom, and nothing of the host but the named paths, which
# are resolved with the invoking user's rights. Every mount is gone when
# they end, however they end.
#
# Needs root; a user with sudo is asked for the password once. Root runs
# it only from where root alone can write: under sudo, the copy that
# install-deps.sh installs in /usr/local/libexec/zelkora-setup
# (ZELKORA_ROOT_TOOLS), never a user's checkout.

# The hooks and scripts in single quotes expand inside the root.
# shellcheck disable=SC2016
set -euo pipefail
shopt -s inherit_errexit
umask 022

suite=bookworm
here=$(dirname -- "${BASH_SOURCE[0]}")
# shellcheck source=release/buildinfo.sh
source "$here/buildinfo.sh"

fail() {
  echo "build-root: $*" >&2
  exit 1
}

cache=${ZELKORA_BUILDROOT_CACHE:-/var/cache/zelkora-buildroot}
# The root's own build user, for a caller that is root itself.
build_uid=64480
# Who runs the commands, and whose cache folders the root's library cache
# and the shared one are.
if [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ]; then
  run_uid=$SUDO_UID run_gid=${SUDO_GID:-$SUDO_UID}
  user_home=$(getent passwd "$SUDO_UID" | cut -d: -f6)
  user_cache=${XDG_CACHE_HOME:-$user_home/.cache}
  own_mingw=$user_cache/zelkora-mingw-$suite
else
  run_uid=$build_uid run_gid=$build_uid
  user_cache=${XDG_CACHE_HOME:-$HOME/.cache}
  own_mingw=$cache/mingw-$suite
fi
# The mingw library cache: one the caller names is the root's (nothing else
# shared); else the root keeps its own and takes a complete prefix of the
# same key from the host's usual cache.
if [ -n "${ZELKORA_MINGW_CACHE:-}" ]; then
  mingw=$ZELKORA_MINGW_CACHE host_mingw=""
else
  mingw=$own_mingw host_mingw=$user_cache/zelkora-mingw
fi

# What the build needs and nothing else: the mingw-w64 toolchain and headers,
# zlib and the JSON headers, the build tools, and what fetches and unpacks
# Debian's source packages of the libraries.
packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev nlohmann-json3-dev
  cmake ninja-build dpkg-dev patch mawk xz-utils ca-certificates
)

# Where Debian's archive is reached, through the caller's proxy.
proxy_vars=(http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY)
proxy_env=()
for v in "${proxy_vars[@]}"; do
  [ -z "${!v:-}" ] || proxy_env+=("$v=${!v}")
done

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

# The roots' name: what goes in, and how it is made (the Making section
# below).
key=$(
  {
    echo "$suite"
    printf '%s\n' "${packages[@]}"
    sed -n '/^# --- Making/,/^# --- Running/p' "${BASH_SOURCE[0]}"
  } | sha256sum | cut -c1-16
)

# --- Root ------------------------------------------------------------------------

# Where install-deps.sh --release puts the scripts that run as root: a
# user's checkout is the user's to change, and so is anything sudo would run
# from it.
root_tools=${ZELKORA_ROOT_TOOLS:-/usr/local/libexec/zelkora-setup}
own_files=("${BASH_SOURCE[0]}" "$here/buildinfo.sh")
safe_way="sudo bash scripts/install-deps.sh --release installs them in $root_tools, or: sudo install -D -m 0755 -t $root_tools release/build-root.sh release/buildinfo.sh"

# installed_copy: the installed copy of these files, when it is there, only
# root can change it, and it is the same as these; else status 1.
installed_copy() {
  local f
  for f in build-root.sh buildinfo.sh; do
    cmp -s -- "$here/$f" "$root_tools/$f" || return 1
    [ -z "$(unsafe_reason "$root_tools/$f")" ] || return 1
  done
}

# Root runs nothing that another user could have changed: not this script,
# nor what it sources. From such a place, the installed copy runs instead
# when it is the same; else nothing does.
check_own_files() {
  local f why
  for f in "${own_files[@]}"; do
    why=$(unsafe_reason "$f") || fail "no such file: $f"
    [ -z "$why" ] || break
  done
  [ -n "$why" ] || return 0
  if installed_copy; then
    exec bash "$root_tools/build-root.sh" "$@"
  fi
  fail "refusing to run as root from $f: $why, so a program of that user could change what root runs. Run the copy in a place only root can write: $safe_way"
}

need_root() {
  if [ "$(id -u)" -eq 0 ]; then
    check_own_files "$@"
    return 0
  fi
  command -v sudo >/dev/null 2>&1 ||
    fail "making and entering the Debian 12 build root needs root, and sudo is not installed: run this as root"
  # Under sudo, the installed copy of these very files when there is one;
  # else these, when only root can change them.
  local script=${BASH_SOURCE[0]} f why=""
  if [ -f "$root_tools/build-root.sh" ]; then
    for f in build-root.sh buildinfo.sh; do
      cmp -s -- "$here/$f" "$root_tools/$f" ||
        fail "$root_tools/$f is not this checkout's $f: $safe_way"
    done
    script=$root_tools/build-root.sh
  else
    for f in "${own_files[@]}"; do
      [ -n "$why" ] || why=$(unsafe_reason "$f")
    done
    [ -z "$why" ] ||
      fail "the Debian 12 build root runs as root, and sudo would run it from your checkout, which is yours to change ($why): $safe_way"
  fi
  echo "build-root: the Debian 12 build root needs root; asking sudo" >&2
  # Through sudo with the caller's choices and proxy; sudo drops them.
  local keep=("${proxy_env[@]}") v
  for v in ZELKORA_BUILDROOT_CACHE ZELKORA_BUILDROOT_TOOL ZELKORA_BUILD_ROOT ZELKORA_MINGW_CACHE ZELKORA_MINGW_SOURCES XDG_CACHE_HOME; do
    [ -z "${!v:-}" ] || keep+=("$v=${!v}")
  done
  exec sudo "${keep[@]}" bash "$script" "$@"
}

# unsafe_reason PATH: why another user than root could change PATH (it, or
# a folder above it, as named and as resolved, is not root's or is writable
# by others); nothing when only root can. Status 1 when there is no PATH.
unsafe_reason() {
  local path=$1 real d why=""
  real=$(realpath -e -- "$path") || return 1
  for d in "$path" "$real"; do
    while :; do
      local owner group mode
      read -r owner group mode < <(stat -c '%u %g %a' -- "$d")
      if [ ! -L "$d" ]; then
        if [ "$owner" != 0 ]; then
          why="$d belongs to uid $owner, not root"
        elif ((8#$mode & 8#002)); then
          why="$d is writable by every user (mode $mode)"
        elif ((8#$mode & 8#020)) && [ "$group" != 0 ]; then
          why="$d is writable by group $group (mode $mode)"
        fi
      elif [ "$owner" != 0 ]; then
        why="$d is a link that belongs to uid $owner, not root"
      fi
      if [ -n "$why" ]; then
        echo "$why"
        return 0
      fi
      if [ "$d" = / ] || [ "$d" = . ]; then break; fi
      d=$(dirname -- "$d")
    done
  done
}

# safe_folder PATH: refused, saying why, unless only root can change PATH:
# what runs as root is never taken from a place another user can change.
safe_folder() {
  local why
  why=$(unsafe_reason "$1") || fail "no such folder: $1"
  [ -z "$why" ] || fail "refusing $1: $why. Build roots live in a folder that only root can write: /var/cache/zelkora-buildroot, or ZELKORA_BUILDROOT_CACHE naming such a folder"
}

# The cache's lock on descriptor 8, never opened through a link; SHARED or
# EXCLUSIVE.
lock_cache() {
  local lock="$cache/.lock"
  [ ! -L "$lock" ] || fail "refusing $lock: it is a link, and a lock is never opened through one; remove it"
  exec 8<>"$lock"
  if [ ! -f "$lock" ] || [ -L "$lock" ] ||
    [ "$(stat -L -c '%d:%i' /proc/self/fd/8)" != "$(stat -c '%d:%i' -- "$lock")" ]; then
    fail "refusing $lock: it changed while it was opened"
  fi
  local how=-x
  [ "$1" != shared ] || how=-s
  if ! flock -n "$how" 8; then
    echo "build-root: waiting for another build root command to finish (a build, or a root being made)" >&2
    flock "$how" 8
  fi
}

# Every root but the newest and the one before it (by when they were made,
# whatever their key or versions), and the leftovers of interrupted makes:
# removed. Under the exclusive lock, so no run uses them.
prune() {
  local r made roots=() freed name
  for r in "$cache/$suite-"*; do
    if [ ! -d "$r" ] || [ -L "$r" ]; then continue; fi
    made=$(sed -n 's/^Made: //p' "$r/.zelkora-build-root" 2>/dev/null | head -n 1) || true
    roots+=("${made:-0000} ${r##*/}")
  done
  rm -rf -- "$cache/.making-"*
  local i=0
  while read -r made name; do
    [ -n "$name" ] || continue
    i=$((i + 1))
    if ((i <= 2)); then
      echo "build-root: kept $name" >&2
      continue
    fi
    freed=$(du -sh -- "$cache/$name" | cut -f1)
    rm -rf -- "${cache:?}/$name" "$cache/.checked-$name"
    echo "build-root: removed $name ($freed)" >&2
  done < <(printf '%s\n' "${roots[@]}" | LC_ALL=C sort -r)
}

prepare_cache() {
  if [ ! -e "$cache" ] && [ -z "${ZELKORA_BUILDROOT_CACHE:-}" ]; then
    mkdir -p "$cache"
  fi
  [ -d "$cache" ] || fail "no such folder: $cache"
  safe_folder "$cache"
  cache=$(realpath -e "$cache")
  mkdir -p "$cache/apt-archives" "$cache/.stage"
}

# The complete roots of this key, newest last; pinned ones (--buildinfo)
# are never current.
current_root() {
  local r last=""
  for r in "$cache/$suite-$key-"[0-9]*; do
    [ -f "$r/.zelkora-build-root" ] && last=$r
  done
  printf '%s' "$last"
}

# check_root ROOT: a complete root of this cache, and a safe folder.
check_root() {
  local r=$1
  case $r in
    "$cache/$suite-$key-"*) ;;
    *) fail "$r is not a build root of $cache for this checkout (bookworm-$key-…)" ;;
  esac
  [[ ${r#"$cache/"} != */* ]] || fail "$r is not a build root of $cache"
  [ -f "$r/.zelkora-build-root" ] || fail "$r is not a complete build root"
  safe_folder "$r"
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
  ) >/dev/null &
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
  err=$(unshare --mount --pid --fork true 2>&1) ||
    fail "this system does not let root make a mount namespace (${err:-unshare --mount failed}): containers need --privileged or CAP_SYS_ADMIN"
  if [ -n "${ZELKORA_BUILDROOT_TOOL:-}" ]; then
    case $ZELKORA_BUILDROOT_TOOL in
      mmdebstrap | debootstrap) tool=$ZELKORA_BUILDROOT_TOOL ;;
      *) fail "ZELKORA_BUILDROOT_TOOL is mmdebstrap or debootstrap, not $ZELKORA_BUILDROOT_TOOL" ;;
    esac
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing"
  elif command -v mmdebstrap >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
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

# "COUNT BYTES" of the packages Debian has newer than ROOT's, BYTES those of
# them not kept in apt-archives; fails when the archive cannot be asked.
# Asked as the build user with package lists of its own: the root is
# never changed.
pending_updates() {
  local root=$1 uris
  cmd_env=("${proxy_env[@]}")
  uris=$(enter "$root" -- sh -c '
    d=/tmp/apt
    mkdir -p "$d/lists/partial" "$d/cache/archives/partial"
    set -- -o Dir::State::Lists="$d/lists" -o Dir::Cache="$d/cache" -o Debug::NoLocking=1
    apt-get "$@" -qq update >/dev/null 2>"$d/err" || { head -n 3 "$d/err" >&2; exit 1; }
    apt-get "$@" -qq --print-uris dist-upgrade') || return 1
  local count=0 bytes=0 file size
  while read -r _ file size _; do
    [ -n "$file" ] || continue
    count=$((count + 1))
    [ -f "$cache/apt-archives/$file" ] || bytes=$((bytes + size))
  done <<<"$uris"
  echo "$count $bytes"
}

megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1000000 }'; }

# With may_make 0 (under the shared lock), status 3 where the exclusive lock
# is needed: to make a root, or to ask whether one is due.
may_make=0

# The current root, made when there is none or, once a day unless
# --no-refresh, made anew when Debian has updated its packages.
current_or_new() {
  local refresh=$1 checked
  root=$(current_root)
  if [ -z "$root" ]; then
    ((may_make)) || return 3
    make_root "$(new_name)"
    made
    return
  fi
  check_root "$root"
  checked="$cache/.checked-${root##*/}"
  if ((!refresh)) || [ -n "$(find "$checked" -mmin -1440 2>/dev/null)" ]; then
    return
  fi
  ((may_make)) || return 3
  local pending count bytes
  if ! pending=$(pending_updates "$root"); then
    echo "build-root: note: could not ask Debian's archive for updates; the build root ${root##*/} stays as it is" >&2
    return
  fi
  read -r count bytes <<<"$pending"
  if ((count == 0)); then
    touch "$checked"
    return
  fi
  echo "build-root: Debian has updated $count of the build root's packages: making a new root beside ${root##*/} ($(megabytes "$bytes") to download; make --no-refresh keeps the current one)" >&2
  make_root "$(new_name)"
  made
}

# A root just made is as new as Debian's archive: not asked again today.
made() { touch "$cache/.checked-${root##*/}"; }

# The root with the package versions of a build record: the current one when
# it has them all, else one made with them.
pinned_or_current() {
  local record=$1 pins=() field p v have candidate
  while read -r field p v; do
    [ "$field" = Package: ] || continue
    [ "$v" = "(not installed)" ] || pins+=("$p=$v")
  done <<<"$record_text"
  ((${#pins[@]})) || fail "$record names no package versions"
  local pinned
  pinned="$suite-$key-pinned-$(printf '%s\n' "${pins[@]}" | sha256sum | cut -c1-16)"
  for candidate in "$(current_root)" "$cache/$pinned"; do
    root=$candidate
    if [ -z "$root" ] || [ ! -f "$root/.zelkora-build-root" ]; then continue; fi
    check_root "$root"
    have=()
    for p in "${pins[@]}"; do
      v=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' "${p%%=*}" 2>/dev/null) || v=""
      have+=("${p%%=*}=$v")
    done
    [ "${have[*]}" != "${pins[*]}" ] || return 0
  done
  ((may_make)) || return 3
  echo "build-root: making a build root with the package versions of $record" >&2
  make_root "$pinned" "${pins[@]}"
}

# --- Making ------------------------------------------------------------------------
# What these lines do names the root (the key above).

new_name() { echo "$suite-$key-$(date -u +%Y%m%dT%H%M%SZ)"; }

# install_pins ROOT PACKAGE=VERSION...: those versions installed over the
# root's, each one argument to apt, with the packages kept in apt-archives.
install_pins() {
  local r=$1
  shift
  mkdir -p "$r/var/cache/apt/archives"
  cp -a "$cache/apt-archives/." "$r/var/cache/apt/archives/"
  cp /etc/resolv.conf "$r/etc/resolv.conf" 2>/dev/null || true
  unshare --mount sh -c 'r=$1 && shift && mount -t proc proc "$r/proc" && mount --rbind /dev "$r/dev" &&
    chroot "$r" env DEBIAN_FRONTEND=noninteractive apt-get -y --no-install-recommends --allow-downgrades install -- "$@"' \
    sh "$r" "$@" || return 1
  find "$r/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -a -t "$cache/apt-archives" {} +
  find "$r/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -delete
}

# make_root NAME [PACKAGE=VERSION]...: makes the root NAME (with those
# versions installed over the current ones: a pinned root), root then.
# Under the exclusive lock.
make_root() {
  local name=$1
  shift
  local pins=("$@")
  check_host
  root="$cache/$name"
  # Leftovers of interrupted runs: never used, removed.
  rm -rf "$cache/.making-"*
  local work
  work=$(mktemp -d "$cache/.making-$suite.XXXXXX")
  echo "build-root: making the Debian 12 build root $root from $mirror ($make_estimate)" >&2
  start_ticker "making the Debian 12 build root"
  local log="$work.log" started=$SECONDS
  trap 'stop_ticker; rm -rf "$work" "$work.log"' EXIT
  local include
  include=$(
    IFS=,
    echo "${packages[*]}"
  )
  # The hooks read this from their environment: paths are never split.
  export ZELKORA_ARCHIVES="$cache/apt-archives"
  local ok=0
  if [ "$tool" = mmdebstrap ]; then
    # Packages from earlier roots are taken from the shared folder, and the
    # new ones put there; the root itself keeps none, only the package
    # lists, which the library build reads.
    unshare --mount mmdebstrap --mode=root --variant=apt --format=directory \
      --keyring="$keyring" --include="$include" \
      --skip=essential/unlink --skip=cleanup/apt/lists \
      --setup-hook='mkdir -p "$1"/var/cache/apt/archives/ && cp -a "$ZELKORA_ARCHIVES"/. "$1"/var/cache/apt/archives/' \
      --customize-hook='find "$1"/var/cache/apt/archives -maxdepth 1 -name "*.deb" -exec cp -a -t "$ZELKORA_ARCHIVES" {} +' \
      "$suite" "$work/root" "${entries[@]}" >"$log" 2>&1 && ok=1
  else
    mkdir -p "$work/root/var/cache/apt/archives"
    cp -a "$cache/apt-archives/." "$work/root/var/cache/apt/archives/" 2>/dev/null || true
    # In a mount namespace of its own, so that no mount of it outlives a kill.
    if unshare --mount debootstrap --variant=minbase --keyring="$keyring" "$suite" "$work/root" "$mirror" >"$log" 2>&1; then
      printf '%s\n' "${entries[@]}" >"$work/root/etc/apt/sources.list"
      cp /etc/resolv.conf "$work/root/etc/resolv.conf" 2>/dev/null || true
      # The updates and the security archive, as a Debian 12 host has them.
      if unshare --mount sh -c 'r=$1 && shift && mount -t proc proc "$r/proc" && chroot "$r" sh -c "
          apt-get update && DEBIAN_FRONTEND=noninteractive apt-get -y dist-upgrade &&
          DEBIAN_FRONTEND=noninteractive apt-get -y --no-install-recommends install -- \"\$@\"" sh "$@"' \
        sh "$work/root" "${packages[@]}" >>"$log" 2>&1; then
        cp -a "$work/root/var/cache/apt/archives/"*.deb "$cache/apt-archives/" 2>/dev/null || true
        rm -f "$work/root/var/cache/apt/archives/"*.deb
        ok=1
      fi
    fi
  fi
  # Both roads take the record's versions the same way.
  if ((ok)) && ((${#pins[@]})); then
    install_pins "$work/root" "${pins[@]}" >>"$log" 2>&1 || ok=0
  fi
  stop_ticker
  if ((!ok)); then
    tail -n 30 "$log" >&2
    fail "could not make the Debian 12 build root (above: the last lines of the log)"
  fi
  # Named for its versions only once it has them: apt can settle on others.
  local p v wrong=()
  for p in "${pins[@]}"; do
    v=$(dpkg-query --admindir="$work/root/var/lib/dpkg" -W -f='${Version}' "${p%%=*}" 2>/dev/null) || v=""
    [ "${p%%=*}=$v" = "$p" ] || wrong+=("${p%%=*} ${v:-(not installed)}, not ${p#*=}")
  done
  if ((${#wrong[@]})); then
    printf '  %s\n' "${wrong[@]}" >&2
    fail "the build root made for the record does not have its versions (above); it is thrown away"
  fi
  rm -f "$log"
  # The host's resolver is mounted over this file while commands run.
  rm -f "$work/root/etc/resolv.conf"
  touch "$work/root/etc/resolv.conf"
  # The build user, and a /root it can pass through to a checkout mounted
  # there.
  echo "zelkora-build:x:$build_uid:$build_uid:build user:/tmp:/usr/sbin/nologin" >>"$work/root/etc/passwd"
  echo "zelkora-build:x:$build_uid:" >>"$work/root/etc/group"
  chmod 0711 "$work/root/root"
  chmod 0755 "$work/root"
  # Complete last: the marker, then the final name.
  {
    echo "Suite: $suite"
    echo "Archive: $mirror"
    echo "Made: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
    ((!${#pins[@]})) || echo "Pinned: ${pins[*]}"
  } >"$work/root/.zelkora-build-root"
  # A root of the same name that did not serve (a pinned one without its
  # versions) goes aside first: a rename never lands on a full folder.
  if [ -e "$root" ]; then mv -T -- "$root" "$work/old"; fi
  mv -T "$work/root" "$root"
  rm -rf -- "$work"
  trap - EXIT
  echo "build-root: made in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s; $(du -sh "$root" | cut -f1) on disk" >&2
  # Older roots of the key go, but for the last one, which a build that
  # began before this one may still name.
  if ((!${#pins[@]})); then
    local old=() r
    for r in "$cache/$suite-$key-"[0-9]*; do
      [ "$r" = "$root" ] || [ ! -d "$r" ] || old+=("$r")
    done
    if ((${#old[@]} > 1)); then
      for r in "${old[@]:0:${#old[@]}-1}"; do
        rm -rf -- "$r" "$cache/.checked-${r##*/}"
      done
    fi
  fi
}

# --- Running -------------------------------------------------------------------

# inside STAGE ROOT UID GID ENVCOUNT ENV... [MODE DEV:INODE PATH]... -- COMMAND...:
# the mounts (PATH, which must still be DEV:INODE),
# inside the namespaces of unshare (none of them outlives the command), then
# COMMAND as UID:GID without new privileges. This shell stays the PID
# namespace's first process; Ctrl-C ends unshare, and with it the namespace.
# shellcheck disable=SC2317 # run by unshare's bash (export -f)
inside() {
  set -e
  local stage=$1 root=$2 uid=$3 gid=$4 count=$5 mode seen path d
  shift 5
  local env=("${@:1:count}")
  shift "$count"
  # The cache's lock is unshare's to hold; the lends' journal this shell's,
  # which lives as long as anything of the run does.
  exec 8>&-
  # The root is never changed, not even by a folder made to mount on: all
  # of it goes on a layer in memory over it, which ends with the namespace.
  case $root in
    *[:,\\]*) echo "build-root: the build root's path $root holds a colon, comma or backslash, which a mount's options cannot name" >&2; exit 1 ;;
  esac
  mount -t tmpfs -o mode=0700 stage "$stage"
  mkdir "$stage/upper" "$stage/work" "$stage/root"
  mount -t overlay -o "lowerdir=$root,upperdir=$stage/upper,workdir=$stage/work" overlay "$stage/root"
  root=$stage/root
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  mount -t tmpfs -o nosuid,noexec,mode=0755 dev "$root/dev"
  # No tty: the command never reaches the caller's terminal.
  for d in null zero full random urandom; do
    touch "$root/dev/$d"
    mount --bind "/dev/$d" "$root/dev/$d"
  done
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount --bind /etc/resolv.conf "$root/etc/resolv.conf"
  mount -o remount,bind,ro "$root/etc/resolv.conf"
  mount -t tmpfs -o nosuid,nodev tmpfs "$root/tmp"
  while [ "$1" != -- ]; do
    mode=$1 seen=$2 path=$3
    shift 3
    mkdir -p -- "$root$path"
    mount --bind -- "$path" "$root$path"
    if [ "$(stat -c '%d:%i' -- "$root$path")" != "$seen" ]; then
      echo "build-root: $path changed after it was checked; nothing ran" >&2
      exit 1
    fi
    [ "$mode" = rw ] || mount -o remount,bind,ro -- "$root$path"
  done
  shift
  # No descriptor but the standard ones reaches the command, which could
  # leave the root through one of a folder (fchdir).
  for d in /proc/self/fd/*; do
    d=${d##*/}
    if ((d > 9)); then exec {d}<&-; fi
  done
  # A session of its own, without a controlling terminal, and nothing read
  # from the caller's: a terminal it holds could push a line (TIOCSTI) into
  # the shell that started it, which is root's or has sudo's ticket. Its
  # output still goes where the caller's does.
  chroot "$root" /usr/bin/setsid --wait /usr/bin/setpriv --reuid="$uid" --regid="$gid" \
    --clear-groups --no-new-privs --inh-caps=-all --bounding-set=-all -- \
    /usr/bin/env -i HOME=/tmp LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin "${env[@]}" "$@" </dev/null 9>&- &
  # Out of the terminal's process group, the command never sees Ctrl-C,
  # and unshare ignores it while it waits: this shell passes it on, as
  # SIGTERM, which a command started in the background still takes.
  local pid=$! status=0
  trap 'kill -TERM -- "-$pid" 2>/dev/null || true' INT TERM
  wait "$pid" || status=$?
  while kill -0 "$pid" 2>/dev/null; do
    status=0
    wait "$pid" || status=$?
  done
  return "$status"
}

# enter ROOT [MODE DEV:INODE PATH]... -- COMMAND...: COMMAND in ROOT as the run user,
# with the environment cmd_env, its exit status out.
cmd_env=()
enter() {
  local root=$1
  shift
  export -f inside
  # A mount that fails stops the command before it starts.
  unshare --mount --pid --fork --kill-child bash -ec 'inside "$@"' inside \
    "$cache/.stage" "$root" "$run_uid" "$run_gid" "${#cmd_env[@]}" "${cmd_env[@]}" "$@"
}

# The run user's folder PATH when missing: made by that user, or for the
# build user, made and given to it.
user_folder() {
  [ ! -d "$1" ] || return 0
  if [ "$run_uid" = "$build_uid" ]; then
    mkdir -p -- "$1"
    chown -- "$run_uid:$run_gid" "$1"
  else
    setpriv --reuid="$run_uid" --regid="$run_gid" --clear-groups mkdir -p -- "$1"
  fi
}

# The build user's uid and gid are no account's of this host: what the
# build user makes in a lent folder, or leaves there when killed, would
# be that account's.
check_build_uid() {
  [ "$run_uid" = "$build_uid" ] || return 0
  local who
  who=$(getent passwd "$build_uid" | cut -d: -f1) || true
  [ -z "$who" ] || fail "uid $build_uid, the build user's, is $who's on this system: the build user's files would be theirs. Give $who another uid, or run this through sudo as a user of your own"
  who=$(getent group "$build_uid" | cut -d: -f1) || true
  [ -z "$who" ] || fail "gid $build_uid, the build user's, is group $who's on this system: the build user's files would be that group's. Give $who another gid, or run this through sudo as a user of your own"
}

# --- Lending -------------------------------------------------------------------
# A root caller's folders are lent to the build user for the run: chowned to
# it, and given back after. Each run's lends are journalled in the cache
# before anything is chowned, with the owner of every entry below a folder
# that is not the folder's own, and the journal is locked while anything of
# the run lives (the namespace's first process holds it). A run that was
# killed leaves its journal unlocked; the next start gives its folders back.

lends=""
journal=""

# lend MODE PATH: PATH (resolved) the build user's: a writable one whole,
# a read-only one only its own entry.
lend() {
  local mode=$1 path=$2 id owner
  id=$(stat -c '%d:%i' -- "$path")
  owner=$(stat -c '%u:%g' -- "$path")
  if [ -z "$journal" ]; then
    journal=$(mktemp "$lends/run.XXXXXX")
    exec 9<>"$journal"
    flock -x 9
  fi
  if [ "$mode" = rw ]; then
    {
      printf 'rw\0%s\0%s\0%s\0' "$path" "$id" "$owner"
      (cd -P -- "$path" && find . -mindepth 1 \( ! -uid "${owner%:*}" -o ! -gid "${owner#*:}" \) \
        -printf 'entry\0%p\0%U:%G\0')
      printf 'end\0'
    } >>"$journal"
    sync -- "$journal"
    (cd -P -- "$path" && chown -R -h -- "$run_uid:$run_gid" .)
  else
    printf 'ro\0%s\0%s\0%s\0' "$path" "$id" "$owner" >>"$journal"
    sync -- "$journal"
    chown -h -- "$run_uid:$run_gid" "$path"
  fi
}

# give_back JOURNAL: every folder JOURNAL lends, back to its owner, and
# the entries below that had owners of their own back to them; what the
# build user made there becomes the folder owner's. Only once no process
# of that run is left: the tree cannot change meanwhile. Deepest first, so
# that no folder is given away while something in it is still to be done,
# and relative to the folder itself, never through a path of the host
# that may have changed since.
give_back() {
  local file=$1 kind path id owner rel o
  local -A below
  exec 6<"$file"
  while IFS= read -r -d '' kind <&6; do
    { IFS= read -r -d '' path <&6 && IFS= read -r -d '' id <&6 && IFS= read -r -d '' owner <&6; } || break
    below=()
    if [ "$kind" = rw ]; then
      while IFS= read -r -d '' kind <&6 && [ "$kind" = entry ]; do
        { IFS= read -r -d '' rel <&6 && IFS= read -r -d '' o <&6; } || break
        below[$rel]=$o
      done
    fi
    (
      cd -P -- "$path" 2>/dev/null && [ "$(stat -c '%d:%i' .)" = "$id" ] || exit 1
      if [ "$kind" = ro ]; then
        chown -h -- "$owner" .
        exit
      fi
      batch=()
      flush() {
        ((!${#batch[@]})) || chown -h -- "$owner" "${batch[@]}"
        batch=()
      }
      while IFS= read -r -d '' rel; do
        if [ -n "${below[$rel]+set}" ]; then
          flush
          chown -h -- "${below[$rel]}" "$rel"
        else
          batch+=("$rel")
          ((${#batch[@]} < 500)) || flush
        fi
      done < <(find . -depth \( -uid "$build_uid" -o -gid "$build_uid" \) -print0)
      flush
    ) || echo "build-root: note: could not give $path back to $owner (it is gone, or not the folder lent)" >&2
  done
  exec 6<&-
}

# Lends of runs that are over but did not give back (killed): given back.
recover_lends() {
  local j
  lends="$cache/.lent"
  mkdir -p "$lends"
  chmod 0700 "$lends"
  for j in "$lends"/run.*; do
    [ -f "$j" ] || continue
    exec 7<"$j"
    if flock -n -x 7 && [ "$(stat -L -c '%d:%i' /proc/self/fd/7)" = "$(stat -c '%d:%i' -- "$j" 2>/dev/null)" ]; then
      echo "build-root: giving back the folders a run that was stopped had lent to the build user" >&2
      give_back "$j"
      rm -f -- "$j"
    fi
    exec 7<&-
  done
}

# This run's lends, given back once the namespace's last process, which
# holds the journal's lock, is gone (after Ctrl-C it may still be ending).
hand_back() {
  [ -n "$journal" ] || return 0
  exec 9>&-
  exec 9<"$journal"
  flock -x 9
  give_back "$journal"
  rm -f -- "$journal"
  exec 9>&-
  journal=""
}

# as_run_user COMMAND...: COMMAND with the rights of the user the command
# runs as: a sudo caller names only what they could reach themselves.
as_run_user() {
  if [ "$run_uid" = "$build_uid" ]; then
    "$@"
  else
    setpriv --reuid="$run_uid" --regid="$run_gid" --clear-groups -- "$@"
  fi
}

# bind MODE PATH: PATH, resolved as the run user and refused unless that
# user may read it (and write it, for rw), added to binds as MODE, PATH
# and the device and inode that user saw there: whatever the path names
# when root mounts it, the mount must be what was checked.
binds=()
bind() {
  local mode=$1 path=$2 real seen who
  if [ "$run_uid" = "$build_uid" ]; then
    who=root
  else
    who=$(getent passwd "$run_uid" | cut -d: -f1) || true
    who=${who:-uid $run_uid}
  fi
  real=$(as_run_user realpath -e -- "$path" 2>/dev/null) || fail "no such folder, or not one $who can reach: $path"
  seen=$(as_run_user stat -L -c '%d:%i' -- "$real" 2>/dev/null) || fail "$who cannot reach $real"
  if ! as_run_user test -r "$real" || { [ -d "$real" ] && ! as_run_user test -x "$real"; }; then
    fail "$who cannot read $real"
  fi
  if [ "$mode" = rw ] && ! as_run_user test -w "$real"; then
    fail "$who cannot write $real"
  fi
  binds+=("$mode" "$real" "$seen")
}

run_in_root() {
  local root=$1 path mode
  shift
  while (($#)) && [ "$1" != -- ]; do
    case $1 in
      --ro | --rw)
        [ $# -ge 2 ] || usage
        bind "${1#--}" "$2"
        shift 2
        ;;
      *) usage ;;
    esac
  done
  if [ "${1:-}" != -- ] || [ $# -lt 2 ]; then usage; fi
  shift
  user_folder "$mingw"
  bind rw "$mingw"
  mingw=${binds[${#binds[@]} - 2]}
  cmd_env=(ZELKORA_IN_BUILD_ROOT=1 ZELKORA_MINGW_CACHE="$mingw" "${proxy_env[@]}")
  [ -z "${ZELKORA_MINGW_SOURCES:-}" ] || cmd_env+=(ZELKORA_MINGW_SOURCES="$ZELKORA_MINGW_SOURCES")
  if [ -n "$host_mingw" ] && as_run_user test -d "$host_mingw"; then
    bind ro "$host_mingw"
    host_mingw=${binds[${#binds[@]} - 2]}
    cmd_env+=(ZELKORA_MINGW_SHARED="$host_mingw")
  fi
  # The writable folders are the command's user's; a root caller's are
  # lent to the build user and given back, however the run ends.
  trap 'hand_back' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  local i owner
  for ((i = 0; i < ${#binds[@]}; i += 3)); do
    path=${binds[i + 1]}
    owner=$(stat -c '%u:%g' -- "$path")
    if [ "$owner" = "$run_uid:$run_gid" ] || [ "$run_uid" != "$build_uid" ]; then continue; fi
    if [ "${binds[i]}" = rw ]; then
      lend rw "$path"
    elif [[ $(stat -c '%A' -- "$path") != *r?x ]]; then
      # A root caller's checkout in a folder only root may enter (mktemp -d,
      # /root): its own entry is lent so that the build user can read it.
      # The mount is read-only, so the build user can change nothing there.
      lend ro "$path"
    fi
  done
  # Parents first, so a writable build folder inside the read-only checkout
  # is mounted over it; paths keep any character.
  local mounts=() line
  while IFS= read -r -d '' line; do
    line=${line#*$'\t'}
    mounts+=("${line%%$'\t'*}")
    line=${line#*$'\t'}
    mounts+=("${line%%$'\t'*}" "${line#*$'\t'}")
  done < <(for ((i = 0; i < ${#binds[@]}; i += 3)); do
    printf '%s\t%s\t%s\t%s\0' "${#binds[i + 1]}" "${binds[i]}" "${binds[i + 2]}" "${binds[i + 1]}"
  done | sort -z -n -k1,1)
  local status=0
  enter "$root" "${mounts[@]}" -- "$@" || status=$?
  hand_back
  return "$status"
}

usage() {
  echo "usage: bash release/build-root.sh make [--no-refresh] [--buildinfo FILE] | run [--ro PATH]... [--rw PATH]... -- COMMAND... | prune" >&2
  exit 2
}

# Read whole before anything runs: a change to this file meanwhile (an
# update of the checkout) never mixes two versions in one run.
{
[ $# -ge 1 ] || usage
case $1 in
  make)
    refresh=1 record=""
    shift
    while (($#)); do
      case $1 in
        --no-refresh) refresh=0; shift ;;
        --buildinfo) [ $# -ge 2 ] || usage; record=$(realpath -e -- "$2") || fail "no such build record: $2"; shift 2 ;;
        *) usage ;;
      esac
    done
    again=(make)
    ((refresh)) || again+=(--no-refresh)
    [ -z "$record" ] || again+=(--buildinfo "$record")
    need_root "${again[@]}"
    # Read strictly, once, before anything is made: a record is a published
    # file, and its versions reach apt as root.
    if [ -n "$record" ]; then
      # As the caller under sudo: a record is one they could read.
      if [ "$run_uid" != "$build_uid" ]; then
        copy=$(mktemp)
        trap 'rm -f "$copy"' EXIT
        as_run_user cat -- "$record" >"$copy" 2>/dev/null || fail "you cannot read $record"
        record_text=$(buildinfo_read "$copy" "$record") || fail "refusing $record (above: why); nothing was made"
        rm -f "$copy"
        trap - EXIT
      else
        record_text=$(buildinfo_read "$record") || fail "refusing $record (above: why); nothing was made"
      fi
    fi
    check_build_uid
    prepare_cache
    recover_lends
    choose() { if [ -n "$record" ]; then pinned_or_current "$record"; else current_or_new "$refresh"; fi; }
    # Builds share the lock; making or refreshing a root waits for them.
    # Under the shared one only the choice is made, among roots there.
    lock_cache shared
    status=0
    choose || status=$?
    if ((status == 3)); then
      lock_cache exclusive
      may_make=1
      choose
    elif ((status != 0)); then
      exit "$status"
    fi
    echo "ZELKORA_BUILD_ROOT=$root"
    ;;
  run)
    need_root "$@"
    shift
    check_build_uid
    prepare_cache
    recover_lends
    # Shared for the whole run: no new root removes this one under it.
    lock_cache shared
    root=${ZELKORA_BUILD_ROOT:-$(current_root)}
    [ -n "$root" ] || fail "there is no build root in $cache yet: bash release/build-root.sh make"
    check_root "$root"
    run_in_root "$root" "$@"
    ;;
  prune)
    [ $# -eq 1 ] || usage
    need_root prune
    check_build_uid
    prepare_cache
    recover_lends
    lock_cache exclusive
    prune
    ;;
  *) usage ;;
esac
exit
}
