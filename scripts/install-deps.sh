#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent and non-interactive; silent when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev zlib1g-dev libzip-dev zipcmp zipmerge ziptool
  nlohmann-json3-dev libgtest-dev googletest
  python3 python3-pil fonts-nanum imagemagick
  clang clang-format libclang-rt-14-dev
  openssl unzip time hyperfine nghttp2-server
  wine wine64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js comes with the machine image; Debian's packages stand in if not.
if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq nodejs npm >/dev/null
fi
bash "$(dirname "${BASH_SOURCE[0]}")/install-node-deps.sh"

# The Korean code page under Wine, for the tests of Hangul user folders.
bash "$(dirname "${BASH_SOURCE[0]}")/install-korean-locale.sh"
