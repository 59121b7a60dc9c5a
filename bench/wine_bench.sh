#!/usr/bin/env bash
# The Windows exe: its size as shipped, and a repeat run under Wine against
# the native build on the same stand-in services (bench/wine_bench.py).
#
#   bench/wine_bench.sh [ROUNDS]      # default 11
#
# Builds the windows preset (the product), the windows-tests preset (the
# stand-in build of the exe, the Windows stand-ins) and the release preset
# (the native stand-in build), each in its own folder under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}

bash scripts/build-mingw-deps.sh >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows >/dev/null
cmake --preset windows-tests >/dev/null
cmake --build --preset windows-tests >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target zelkora_e2e >/dev/null

exe=build/windows/ZELKORA-Setup.exe
size=$(stat -c %s "$exe")
# The preset links with -s; strip again to show nothing is left to take.
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
x86_64-w64-mingw32-strip -o "$stripped" "$exe"
echo "$exe: $size bytes ($(awk -v s="$size" 'BEGIN { printf "%.2f", s / 1048576 }') MiB," \
  "target <= 3 MiB); stripped again: $(stat -c %s "$stripped") bytes"
echo "imports: $(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { printf "%s ", $3 }')"

session=tests/wine/session.sh
wine_dir=build/windows-tests/wine
"$session" start "$wine_dir"
trap 'rm -f "$stripped"; "$session" stop "$wine_dir"' EXIT
python3 bench/wine_bench.py build/windows-tests build/release "$rounds"
