#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent and non-interactive; silent when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev libzip-dev zipcmp zipmerge ziptool
  nlohmann-json3-dev libgtest-dev googletest
  python3 python3-pil python3-yaml fonts-nanum imagemagick
  clang clang-format libclang-rt-14-dev
  openssl unzip time hyperfine nghttp2-server osslsigncode strace shellcheck
  chromium
  wine wine64
)

# shellcheck source=scripts/apt.sh
source "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
apt_install "${packages[@]}"

# The Debian 12 build root (scripts/build-root.sh), in which a release made
# on any other system is built, and the tests that make one.
build_root_packages=(mmdebstrap debian-archive-keyring)
apt_install "${build_root_packages[@]}"

# Node.js comes with the machine image; Debian's packages stand in if not.
command -v npm >/dev/null 2>&1 || apt_install nodejs npm
bash "$(dirname "${BASH_SOURCE[0]}")/install-node-deps.sh"

# The Korean code page under Wine, for the tests of Hangul user folders.
bash "$(dirname "${BASH_SOURCE[0]}")/install-korean-locale.sh"
