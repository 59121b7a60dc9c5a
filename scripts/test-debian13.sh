#!/usr/bin/env bash
# The release road on Debian 13, WSL's Debian: a Debian 13 (trixie) system
# made with mmdebstrap in a temporary folder, this checkout copied in, what
# a release needs installed there from Debian 13's archive, and release.sh
# run inside it as an admin would run it: it builds in a Debian 12 build
# root. The exe must be byte for byte the one this host's release of the
# same document and version gives.
#
#   bash scripts/test-debian13.sh [--fresh] [--keep]
#
# The Debian 12 build roots of this host (the build root tests' one) and
# its mingw library cache are shared with the Debian 13 system, read-only
# for the libraries: what is tested is the release road inside Debian 13.
# --fresh shares nothing: the Debian 12 root and the libraries are made
# inside from nothing, as on an admin's new machine (about 27 minutes).
# Needs root (or sudo), mmdebstrap and Debian's keyring, and the network.
# --keep leaves the work folder for a look. The packages downloaded are kept
# in the build root cache's apt-archives folder for the next run.
# The hooks and scripts in single quotes expand inside the new system.
# shellcheck disable=SC2016
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
keep=0 fresh=0
for arg in "$@"; do
  case $arg in
    --keep) keep=1 ;;
    --fresh) fresh=1 ;;
    *) echo "usage: bash scripts/test-debian13.sh [--fresh] [--keep]" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  exec sudo bash "$0" "$@"
fi
command -v mmdebstrap >/dev/null 2>&1 || { echo "test-debian13: install mmdebstrap (bash scripts/install-deps.sh)" >&2; exit 1; }

cache=${ZELKORA_BUILDROOT_CACHE:-/var/cache/zelkora-buildroot}
archives="$cache/apt-archives"
mkdir -p "$archives"
mingw=${XDG_CACHE_HOME:-$HOME/.cache}/zelkora-mingw
work=$(mktemp -d "${TMPDIR:-/var/tmp}/zelkora-debian13.XXXXXX")
cleanup() {
  if ((keep)); then echo "test-debian13: the work folder is $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

step() { echo "test-debian13: $* ($(date -u +%H:%M:%S))" >&2; }
version=2026.12.16
doc="$work/community.json"
cat >"$doc" <<'EOF'
{"serverAddress": "play.example.org:25565",
 "modUrl": "https://example.org/download/brambleholt-ui.jar",
 "manifestUrl": "",
 "launcherUrl": "https://example.org/download/ZELKORA-Setup.exe"}
EOF

step "the release on this host"
bash "$top/release/release.sh" --config "$doc" --version "$version" --out "$work/host-release" >/dev/null

step "a Debian 13 system"
trixie="$work/trixie"
# The hooks read the folder from their environment: a path is never split.
export ZELKORA_ARCHIVES="$archives"
unshare --mount mmdebstrap --mode=root --variant=apt --format=directory \
  --include=ca-certificates,git,sudo,mount --skip=essential/unlink \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives/ && cp -a "$ZELKORA_ARCHIVES"/. "$1"/var/cache/apt/archives/' \
  --customize-hook='find "$1"/var/cache/apt/archives -maxdepth 1 -name "*.deb" -exec cp -a -t "$ZELKORA_ARCHIVES" {} +' \
  trixie "$trixie" "deb http://deb.debian.org/debian trixie main" \
  "deb http://deb.debian.org/debian trixie-updates main" \
  "deb http://deb.debian.org/debian-security trixie-security main" >"$work/mmdebstrap.log" 2>&1 || {
  tail -n 30 "$work/mmdebstrap.log" >&2
  echo "test-debian13: could not make the Debian 13 system" >&2
  exit 1
}
rm -f "$trixie/etc/resolv.conf"
cp /etc/resolv.conf "$trixie/etc/resolv.conf"

# The files git tracks, and the new ones it does not ignore, as a clone has
# them, with the history for the record's commit line.
mkdir -p "$trixie/root/zelkora"
(cd "$top" && git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) | tar -C "$trixie/root/zelkora" -xf -
git clone -q --no-checkout "$top" "$work/clone"
mv "$work/clone/.git" "$trixie/root/zelkora/.git"
git -C "$trixie/root/zelkora" reset -q
cp "$doc" "$trixie/root/community.json"

# The packages of a release, the build root's among them; the Debian 12 root
# inside is this host's (or, with --fresh, made there from the downloads of
# the same shared folder).
inner=$(
  cat <<'EOF'
set -euo pipefail
cd /root/zelkora
git config --global --add safe.directory /root/zelkora
if grep -q -- '--release' scripts/install-deps.sh; then
  bash scripts/install-deps.sh --release
else
  source scripts/apt.sh
  apt_install build-essential cmake ninja-build pkg-config libcurl4-openssl-dev libssl-dev \
    zlib1g-dev libzip-dev nlohmann-json3-dev python3 openssl osslsigncode mmdebstrap debian-archive-keyring
fi
echo "test-debian13: the release inside Debian 13 ($(date -u +%H:%M:%S))" >&2
bash release/release.sh --config /root/community.json --version "$1" --out /root/release >/dev/null
EOF
)
step "what a release needs, and the release, inside Debian 13"
shared=("$archives" /var/cache/zelkora-buildroot/apt-archives)
if ((!fresh)); then
  shared=("$cache" /var/cache/zelkora-buildroot)
  [ ! -d "$mingw" ] || shared+=("$mingw" /root/.cache/zelkora-mingw)
fi
started=$SECONDS
# In a mount namespace of its own: the mounts end with it.
unshare --mount --pid --fork --kill-child bash -c '
  set -e
  root=$1 inner=$2 version=$3
  shift 3
  # A mount point of its own, as a real system'"'"'s / is: the build root
  # inside makes private mounts under it.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  # The shared folders: the libraries read-only.
  while (($#)); do
    mkdir -p "$root$2"
    mount --bind "$1" "$root$2"
    [ "$2" = /var/cache/zelkora-buildroot ] || [ "$2" = /var/cache/zelkora-buildroot/apt-archives ] ||
      mount -o remount,bind,ro "$root$2"
    shift 2
  done
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "$inner" inner "$version"' enter "$trixie" "$inner" "$version" "${shared[@]}"
step "done inside Debian 13 in $(((SECONDS - started) / 60)) min; $(du -sh "$trixie" | cut -f1) on disk"

host_exe=$(sha256sum <"$work/host-release/ZELKORA-Setup.exe" | cut -c1-64)
trixie_exe=$(sha256sum <"$trixie/root/release/ZELKORA-Setup.exe" | cut -c1-64)
echo "this host (Debian 12): $host_exe"
echo "Debian 13:             $trixie_exe"
grep -q '^Build-Root: Debian 12 build root$' "$trixie/root/release/BUILDINFO" || {
  echo "test-debian13: the Debian 13 release's BUILDINFO does not say it was built in a build root" >&2
  exit 1
}
if [ "$host_exe" != "$trixie_exe" ]; then
  echo "test-debian13: the exes differ; the records differ in:" >&2
  diff "$work/host-release/BUILDINFO" "$trixie/root/release/BUILDINFO" >&2 || true
  exit 1
fi
echo "The same exe, byte for byte, from Debian 13 as from Debian 12."
