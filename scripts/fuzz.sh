#!/bin/sh
# Builds the libFuzzer targets with clang, replays the committed seed
# corpus, then fuzzes each target for SECONDS (default 60). SEED fixes the
# fuzzer's random choices, so that a crash found once is found again by the
# same command; 0 (the default) picks new ones each time, to explore. New
# inputs go to build-fuzz/corpus/, crashes to build-fuzz/crash-*; a crash
# fails.
# Usage: fuzz.sh [SECONDS [SEED]]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
need_packages build fuzz
seconds=${1:-60}
seed=${2:-0}
build=$top/build-fuzz

if ! command -v clang++ >/dev/null; then
  echo "fuzzing skipped: install clang"
  exit 0
fi
cd "$top"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel

for target in list_file dir_command plan; do
  fuzzer=$build/${target}_fuzz
  seeds=$top/tests/fuzz/corpus/$target
  work=$build/corpus/$target
  mkdir -p "$work"
  "$fuzzer" "$seeds"/* >"$build/$target.log" 2>&1 || {
    cat "$build/$target.log"
    echo "$target: a seed fails"
    exit 1
  }
  echo "$target: $(ls "$seeds" | wc -l) seeds replayed"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -seed="$seed" \
      -print_final_stats=1 \
      -artifact_prefix="$build/" "$work" "$seeds" >"$build/$target.log" 2>&1
  then
    tail -n 40 "$build/$target.log"
    echo "$target: CRASH (input saved under $build/)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
  corpus=$(ls "$work" | wc -l)
  echo "$target: $runs executions in $seconds s, 0 crashes, $corpus inputs kept"
done
