#!/usr/bin/env bash
# Installs what is missing, checks the formatting and the scripts, builds the
# dev preset (AddressSanitizer and UndefinedBehaviorSanitizer) and runs every
# test; runs each fuzz target for a minute; then cross-compiles the Windows build with
# its tests (the mingw libraries are built once and cached outside the
# checkout) and runs them under Wine, the release command's among them; last,
# rebuilds the exe in another folder and compares the two byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The sources as the repository's clang-format writes them.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
fi
# The scripts as shellcheck reads them, notes included.
shellcheck scripts/*.sh release/*.sh bench/*.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev --no-tests=error

bash scripts/fuzz.sh 60

bash scripts/build-mingw-deps.sh >/dev/null
cmake --preset windows-tests >/dev/null
cmake --build --preset windows-tests
ctest --preset windows-tests --no-tests=error

# The product is reproducible: the same files copied to another folder build
# the same exe as the one the Windows tests ran.
bash release/reproduce.sh --shared-cache --against build/windows-tests/ZELKORA-Setup.exe
