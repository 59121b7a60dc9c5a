#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent and non-interactive; silent when everything is already there.
#
#   bash scripts/install-deps.sh            everything (development and tests)
#   bash scripts/install-deps.sh --release  only what release.sh, check-live.sh,
#                                           adopt-signed.sh, reproduce.sh and
#                                           update-keys.sh need
set -euo pipefail

release_only=0
case ${1:-} in
  "") ;;
  --release) release_only=1 ;;
  *)
    echo "usage: bash scripts/install-deps.sh [--release]" >&2
    exit 2
    ;;
esac

# What a release needs: the native tools (document and live checkers), the
# cross build, signing (osslsigncode; libp11's engine for a key on a token
# or in a cloud service) and the download page's generator.
release_packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev libzip-dev nlohmann-json3-dev
  python3 openssl osslsigncode libengine-pkcs11-openssl
  # Update keys and statements (release/update-keys.sh).
  python3-cryptography
  # The Debian 12 build root (release/build-root.sh), in which a release made
  # on any other system is built.
  mmdebstrap debian-archive-keyring
)
# Besides, for development and the tests: no browser, Wine or test-only
# packages in a release machine. SoftHSM2 and OpenSC play the signing token.
packages=(
  "${release_packages[@]}"
  zipcmp zipmerge ziptool libgtest-dev googletest
  python3-pil python3-yaml fonts-nanum imagemagick
  clang clang-format libclang-rt-14-dev
  unzip time hyperfine nghttp2-server strace shellcheck softhsm2 opensc
  # The build root's tests run it as a user of their own, through sudo.
  sudo
  chromium
  wine wine64
)

# shellcheck source=scripts/apt.sh
source "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
if ((release_only)); then
  apt_install "${release_packages[@]}"
  exit 0
fi
apt_install "${packages[@]}"

# Node.js comes with the machine image; Debian's packages stand in if not.
command -v npm >/dev/null 2>&1 || apt_install nodejs npm
bash "$(dirname "${BASH_SOURCE[0]}")/install-node-deps.sh"

# The Korean code page under Wine, for the tests of Hangul user folders.
bash "$(dirname "${BASH_SOURCE[0]}")/install-korean-locale.sh"
