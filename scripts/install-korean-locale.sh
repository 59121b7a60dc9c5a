#!/usr/bin/env bash
# Generates the host locale ko_KR.UTF-8, with which Wine runs in code page 949
# (LANG=ko_KR.UTF-8 wine ...), as a Korean Windows does: the Wine tests of
# Hangul user folders need it. Idempotent; silent when the locale is there.
set -euo pipefail

if locale -a 2>/dev/null | grep -qix 'ko_KR\.utf-\?8'; then
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ! dpkg-query -W -f='${Status}' locales 2>/dev/null | grep -q "ok installed"; then
  echo "Installing: locales"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends locales >/dev/null
fi
echo "Generating the locale ko_KR.UTF-8"
if grep -q '^# *ko_KR\.UTF-8 UTF-8' /etc/locale.gen; then
  "${sudo_cmd[@]}" sed -i 's/^# *\(ko_KR\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
elif ! grep -q '^ko_KR\.UTF-8 UTF-8' /etc/locale.gen; then
  echo 'ko_KR.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
fi
"${sudo_cmd[@]}" locale-gen >/dev/null
