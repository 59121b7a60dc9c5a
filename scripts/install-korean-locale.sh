#!/usr/bin/env bash
# Generates the host locale ko_KR.UTF-8, with which Wine runs in code page 949
# (LANG=ko_KR.UTF-8 wine ...), as a Korean Windows does: the Wine tests of
# Hangul user folders need it. Idempotent; silent when the locale is there.
set -euo pipefail

if locale -a 2>/dev/null | grep -qix 'ko_KR\.utf-\?8'; then
  exit 0
fi

# shellcheck source=scripts/apt.sh
source "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
apt_install locales
echo "Generating the locale ko_KR.UTF-8"
if grep -q '^# *ko_KR\.UTF-8 UTF-8' /etc/locale.gen; then
  "${apt_sudo[@]}" sed -i 's/^# *\(ko_KR\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
elif ! grep -q '^ko_KR\.UTF-8 UTF-8' /etc/locale.gen; then
  echo 'ko_KR.UTF-8 UTF-8' | "${apt_sudo[@]}" tee -a /etc/locale.gen >/dev/null
fi
"${apt_sudo[@]}" locale-gen >/dev/null
