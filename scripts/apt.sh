# shellcheck shell=bash
# Sourced by the dependency scripts: apt-get that waits for another package
# installation to finish instead of failing, and the install of missing
# packages on top of it.

apt_sudo=()
[ "$(id -u)" -eq 0 ] || apt_sudo=(sudo)

# How long to wait for a package manager that another process runs.
apt_lock_seconds=${ZELKORA_APT_LOCK_SECONDS:-600}

# apt_get ARGS...: apt-get ARGS as root. apt-get itself waits for dpkg's lock
# (DPkg::Lock::Timeout), but apt 2.6 does not wait for the package lists'
# lock that "update" takes: that one is retried here until the same time is
# up. Other failures are reported at once, with apt-get's own words. Those
# words are matched, so apt-get speaks English whatever the locale (under
# ko_KR it says "잠금 파일을 얻을 수 없습니다" and the wait would never happen).
apt_get() {
  local deadline=$((SECONDS + apt_lock_seconds)) waited=0 err status
  err=$(mktemp)
  while :; do
    status=0
    "${apt_sudo[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get \
      -o "DPkg::Lock::Timeout=$apt_lock_seconds" "$@" 2>"$err" || status=$?
    if ((status != 0)) && grep -q 'Could not get lock' "$err" && ((SECONDS < deadline)); then
      ((waited)) || echo "Waiting for another package installation to finish" >&2
      waited=1
      sleep 3
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$status"
  done
}

# apt_install PACKAGE...: installs those that are not installed yet, after
# one update of the package lists; silent when all are there.
apt_install() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}" >&2
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# source_apt DIR TYPE...: an apt configuration of our own in the folder DIR
# (apt_opts for apt-get and apt-cache), with an entry of each TYPE (deb,
# deb-src) for every deb entry of the system: the system's sources and
# package lists are left untouched, and no root is needed.
source_apt() {
  local apt_dir=$1 f t
  shift
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      sed -e "s/^Types:.*/Types: $*/" "$f"
      echo
    done
  } >"$apt_dir/sources.list.d/ours.sources"
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      for t in "$@"; do
        sed -n -e "s/^deb\([[:space:]]\)/$t\1/p" "$f"
      done
    done
  } >"$apt_dir/sources.list.d/ours.list"
  # shellcheck disable=SC2034 # the caller's
  apt_opts=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
  )
}
