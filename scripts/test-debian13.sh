#!/usr/bin/env bash
# The release road on Debian 13, WSL's Debian: a Debian 13 (trixie) system
# made with mmdebstrap in a temporary folder, this checkout copied in, what
# a release needs installed there from Debian 13's archive, and release.sh
# run inside it as an admin would run it (it builds in a Debian 12 build
# root of its own: nothing of this host's packages or library cache is
# used). The exe must be byte for byte the one this host's release of the
# same document and version gives.
#
#   bash scripts/test-debian13.sh [--keep]
#
# Needs root (or sudo), mmdebstrap and Debian's keyring, and the network.
# --keep leaves the work folder for a look. The packages downloaded are kept
# in the build root cache's apt-archives folder for the next run.
# The hooks and scripts in single quotes expand inside the new system.
# shellcheck disable=SC2016
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
keep=0
[ "${1:-}" != --keep ] || keep=1

if [ "$(id -u)" -ne 0 ]; then
  exec sudo bash "$0" "$@"
fi
command -v mmdebstrap >/dev/null 2>&1 || { echo "test-debian13: install mmdebstrap (bash scripts/install-deps.sh)" >&2; exit 1; }

cache=${ZELKORA_BUILDROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zelkora-buildroot}
archives="$cache/apt-archives"
mkdir -p "$archives"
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
bash "$top/scripts/release.sh" --config "$doc" --version "$version" --out "$work/host-release" >/dev/null

step "a Debian 13 system"
trixie="$work/trixie"
unshare --mount mmdebstrap --mode=root --variant=apt --format=directory \
  --include=ca-certificates,git,sudo,mount --skip=essential/unlink \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
  --setup-hook="sync-in $archives /var/cache/apt/archives/" \
  --customize-hook="sync-out /var/cache/apt/archives $archives" \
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
# made inside takes its downloads from the same shared folder.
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
bash scripts/release.sh --config /root/community.json --version "$1" --out /root/release >/dev/null
EOF
)
step "what a release needs, and the release, inside Debian 13"
mkdir -p "$trixie/root/.cache/zelkora-buildroot/apt-archives"
started=$SECONDS
# In a mount namespace of its own: the mounts end with it.
unshare --mount sh -c '
  set -e
  root=$1 archives=$2
  shift 2
  # A mount point of its own, as a real system'"'"'s / is: the build root
  # inside makes private mounts under it.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --bind "$archives" "$root/root/.cache/zelkora-buildroot/apt-archives"
  exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "$1" inner "$2"' enter "$trixie" "$archives" "$inner" "$version"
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
