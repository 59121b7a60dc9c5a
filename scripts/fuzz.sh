#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each fuzz target over its seed corpus.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target: the argument, else $ZELKORA_FUZZ_SECONDS, else 30.
# Targets: all of them by default (see tests/fuzz/CMakeLists.txt). Inputs that
# break an invariant are kept in build/fuzz/artifacts; replay one with
#   build/fuzz/fuzzers/TARGET build/fuzz/artifacts/TARGET-crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${ZELKORA_FUZZ_SECONDS:-30}}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(zip_unpack set_cfg json_records cmdline_quote powershell_literal program_image
           statement_reader)
fi

bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
# New corpus entries and the files the targets write go to a scratch folder,
# in memory when possible; the committed seeds are only read.
scratch_base=/dev/shm
[ -d "$scratch_base" ] && [ -w "$scratch_base" ] || scratch_base=${TMPDIR:-/tmp}
work=$(mktemp -d "$scratch_base/zelkora-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=()
for target in "${targets[@]}"; do
  mkdir -p "$work/corpus/$target" "$work/scratch/$target"
  dict=()
  [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict")
  echo "== $target: ${seconds}s"
  if ZELKORA_FUZZ_SCRATCH="$work/scratch/$target" "build/fuzz/fuzzers/$target" \
      -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "${dict[@]}" \
      "$work/corpus/$target" "tests/fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units)' "$work/$target.log" || true
  else
    tail -n 60 "$work/$target.log"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
echo "fuzzing: no faults found"
