#!/usr/bin/env bash
# The demo: builds the program with its addresses pointing at the stand-in
# services, starts them, and runs a player's first and second run in demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zelkora_e2e
exec /usr/bin/python3 scripts/demo.py build/release/tests/e2e/ZELKORA-Setup
