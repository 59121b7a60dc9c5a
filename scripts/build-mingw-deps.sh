#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build from Debian's source
# packages with the mingw-w64 toolchain: nghttp2, libcurl (Schannel TLS, zlib,
# HTTP/2 through nghttp2, HTTP and HTTPS only) and libzip (zlib only). zlib
# itself is Debian's libz-mingw-w64-dev; the header-only nlohmann-json3-dev is
# copied in, so that no host include folder reaches the cross build.
#
# The libraries go into a prefix outside the checkout, named by a digest of
# the source package versions, the toolchain's versions and the recipe, so a
# prefix that is already complete is reused at once. The cache folder is
# $ZELKORA_MINGW_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/zelkora-mingw; its
# file "current" names the prefix for cmake/mingw-w64-x86_64.cmake. The last
# line on standard output is ZELKORA_MINGW_PREFIX=<prefix>.
# ZELKORA_MINGW_SHARED names another such cache, read-only, whose complete
# prefix of the same key is taken instead of building one (a build root
# shares the host's this way).
#
# Installs the Debian packages it needs (as root, or through sudo).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
patches=("$here"/cmake/patches/curl-*.patch)
# Under sudo, the invoking user's cache, where that user's builds look, and
# what is built there is that user's.
user_home=$HOME owner=""
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && [ -z "${ZELKORA_MINGW_CACHE:-}${XDG_CACHE_HOME:-}" ]; then
  user_home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
  owner="${SUDO_UID:-}:${SUDO_GID:-}"
fi
cache=${ZELKORA_MINGW_CACHE:-${XDG_CACHE_HOME:-$user_home/.cache}/zelkora-mingw}

source "$here/scripts/apt.sh"

# --- Debian packages -------------------------------------------------------

build_packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev nlohmann-json3-dev
  cmake ninja-build dpkg-dev patch
)
apt_install "${build_packages[@]}"

# "NAME=VERSION" of the source package of each binary package named, as the
# package lists offer them now. One apt-cache call: each reads all the lists.
source_versions() {
  apt-cache show --no-all-versions "$@" 2>/dev/null | awk '
    function emit() { if (pkg != "") print (src != "" ? src : pkg) "=" (sver != "" ? sver : ver) }
    /^Package:/ { emit(); pkg = $2; ver = ""; src = ""; sver = "" }
    /^Version:/ { ver = $2 }
    /^Source:/  { src = $2; if ($3 ~ /^\(/) sver = substr($3, 2, length($3) - 2) }
    END { emit() }'
}
installed_version() { dpkg-query -W -f='${Version}' "$1"; }

binaries=(libcurl4-openssl-dev libnghttp2-dev libzip-dev)
mapfile -t sources < <(source_versions "${binaries[@]}")
if ((${#sources[@]} != ${#binaries[@]})); then
  apt_get update -qq
  mapfile -t sources < <(source_versions "${binaries[@]}")
fi
if ((${#sources[@]} != ${#binaries[@]})); then
  echo "build-mingw-deps: no package information for ${binaries[*]}" >&2
  exit 1
fi
# ZELKORA_MINGW_SOURCES, "NAME=VERSION ..." (a release's build record's),
# names the versions to build instead of the package lists' own.
for pin in ${ZELKORA_MINGW_SOURCES:-}; do
  for i in "${!sources[@]}"; do
    [ "${sources[i]%%=*}" != "${pin%%=*}" ] || sources[i]=$pin
  done
done

key_text=$(
  printf '%s\n' "${sources[@]}"
  for p in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev nlohmann-json3-dev; do
    echo "$p=$(installed_version "$p")"
  done
  # The recipe: what follows the Builds marker below, the toolchain, the patches.
  sed -n '/^# --- Builds/,$p' "${BASH_SOURCE[0]}"
  cat "$toolchain" "${patches[@]}"
)
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
prefix="$cache/$key"

announce() {
  mkdir -p "$cache"
  printf '%s\n' "$prefix" >"$cache/current.tmp"
  mv -f "$cache/current.tmp" "$cache/current"
  [ -z "$owner" ] || chown -R "$owner" "$prefix" "$cache/current" "$cache/.lock"
  echo "ZELKORA_MINGW_PREFIX=$prefix"
}

run_logged() {
  if ! "$@" >>"$log" 2>&1; then
    echo "build-mingw-deps: failed: $*" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# The SHA-256 of each source package's .dsc, "HEX  FILE.dsc" as sha256sum
# writes it, for a release's build record (BUILDINFO). The versions in the
# key already name the sources, so this record is no part of it: a prefix
# built before the record existed gets it from the archive's index of the
# same versions, once, and goes on without it when the archive cannot be
# reached.
record_digests_from_index() {
  local work
  work=$(mktemp -d)
  source_apt "$work/apt" deb-src
  if apt-get "${apt_opts[@]}" update >"$work/log" 2>&1 &&
    apt-get "${apt_opts[@]}" --print-uris source "${sources[@]}" 2>>"$work/log" |
    awk '$2 ~ /\.dsc$/ && $4 ~ /^SHA256:/ { print substr($4, 8) "  " $2 }' >"$work/digests" &&
    [ "$(wc -l <"$work/digests")" -eq "${#sources[@]}" ]; then
    mv -f "$work/digests" "$prefix/source-packages.sha256"
  else
    echo "build-mingw-deps: note: could not read the source packages' digests from the archive" >&2
  fi
  rm -rf "$work"
}

shared=${ZELKORA_MINGW_SHARED:-}
if [ -n "$shared" ] && [ -f "$shared/$key/.complete" ] && [ -f "$shared/$key/source-packages.sha256" ]; then
  echo "ZELKORA_MINGW_PREFIX=$shared/$key"
  exit 0
fi

mkdir -p "$cache"
[ -z "$owner" ] || chown "$owner" "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  [ -f "$prefix/source-packages.sha256" ] || record_digests_from_index
  announce
  exit 0
fi

# --- Sources ---------------------------------------------------------------

work=$(mktemp -d)
# A prefix left unfinished by a failure or an interruption is removed.
trap 'rm -rf "$work"; [ -f "$prefix/.complete" ] || rm -rf "$prefix"' EXIT
rm -rf "$prefix"
source_apt "$work/apt" deb-src
log="$work/log"

echo "Fetching ${sources[*]}" >&2
run_logged apt-get "${apt_opts[@]}" update
mkdir -p "$work/src"
(cd "$work/src" && run_logged apt-get "${apt_opts[@]}" source "${sources[@]}")
mkdir -p "$prefix"
(cd "$work/src" && sha256sum -- *.dsc) >"$prefix/source-packages.sha256"
src_dir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }
nghttp2_src=$(src_dir nghttp2)
curl_src=$(src_dir curl)
libzip_src=$(src_dir libzip)
for p in "${patches[@]}"; do
  run_logged patch -d "$curl_src" -p1 --forward -i "$p"
done

# --- Builds ----------------------------------------------------------------

# The temporary build folder and the prefix reach the objects through
# __FILE__ (assertions, debug texts): both are mapped to fixed names, so the
# libraries, and the exe linked with them, are the same whichever folders
# they were built in.
path_map="-ffile-prefix-map=$work=/zelkora-mingw/build -ffile-prefix-map=$prefix=/zelkora-mingw/prefix"

# build NAME SOURCE_DIR EXTRA_C_FLAGS [CMAKE_ARGS...]
build() {
  local name=$1 src=$2 cflags=$3
  shift 3
  echo "Building $name" >&2
  run_logged cmake -S "$src" -B "$work/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZELKORA_MINGW_PREFIX="$prefix" \
    -DCMAKE_C_FLAGS="$path_map $cflags" -DCMAKE_CXX_FLAGS="$path_map" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  run_logged cmake --build "$work/build/$name"
  run_logged cmake --install "$work/build/$name"
}

# Without HAVE_CLOCK_GETTIME, nghttp2_time.c takes the GetTickCount64 branch;
# with it, mingw's clock_gettime leaves time_now_sec undefined.
build nghttp2 "$nghttp2_src" "" \
  -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
  -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF \
  -DHAVE_CLOCK_GETTIME=OFF

# curl's CMake does not tell its sources that nghttp2 is static.
build curl "$curl_src" -DNGHTTP2_STATICLIB \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_STATIC_CRT=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DHTTP_ONLY=ON -DCURL_ZLIB=ON -DUSE_NGHTTP2=ON \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
  -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
  -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF -DENABLE_ARES=OFF

build libzip "$libzip_src" "" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# Its CMake files find the headers relative to themselves.
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -a /usr/include/nlohmann "$prefix/include/"
cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

printf '%s\n' "$key_text" | head -n 7 >"$prefix/versions.txt"
touch "$prefix/.complete"
announce
