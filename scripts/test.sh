#!/bin/sh
# Builds clip-transfer and runs every test: unit tests, end-to-end runs in
# fresh folders, runs on a real card file system image (skipped where it
# can't be mounted), then the Windows build's tests under Wine. Installs
# the packages it needs that are missing (scripts/packages.sh). Shows one
# line a suite while it runs, and ends with one summary: each suite passed,
# failed or skipped, with every skip's reason, and how many cases were
# skipped; fails when anything failed.
# Usage: test.sh [linux | windows | asan]
#   asan: a separate Linux build under ASan and UBSan
# Warnings are errors: the ci, ci-asan and ci-windows presets, in build/.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"

case ${1:-all} in
  all) groups="build test windows" ;;
  linux | asan) groups="build test" ;;
  windows) groups="build windows" ;;
  *) echo "usage: test.sh [linux | windows | asan]" >&2; exit 2 ;;
esac
need_packages $groups

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
trap 'exit 130' INT TERM HUP

# suite NAME PRESET: configures, builds and tests one preset, on one line
# that grows as it goes, and records how far it got in $results/suites and
# its tests in $results/NAME.xml. The whole output of each step is kept in
# build/PRESET: configure.log, build.log and ctest.log.
suite() {
  logs=build/$2
  mkdir -p "$logs"
  start=$(date +%s)
  printf '%s (build/%s): configuring' "$1" "$2"
  if ! cmake --preset "$2" -DBUILD_TESTING=ON >"$logs/configure.log" 2>&1; then
    echo " failed"
    echo "$1 failed configuration; see $logs/configure.log" >>"$results/suites"
    return 0
  fi
  printf ', building'
  if ! cmake --build --preset "$2" --parallel >"$logs/build.log" 2>&1; then
    echo " failed"
    echo "$1 failed build; see $logs/build.log" >>"$results/suites"
    return 0
  fi
  printf ', testing'
  if ! ctest --preset "$2" --output-junit "$results/$1.xml" \
      --test-output-size-passed 1048576 --test-output-size-failed 1048576 \
      >"$logs/ctest.log" 2>&1; then
    echo "$1 failed tests; see $logs/ctest.log" >>"$results/suites"
    echo ", tests failed, in $(( $(date +%s) - start )) s"
  else
    echo "$1 ok" >>"$results/suites"
    echo ", done in $(( $(date +%s) - start )) s"
  fi
}

linux() { suite linux ci; }
asan() { suite asan ci-asan; }
windows() {
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
     ! { [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null; }; then
    echo "windows skipped needs g++-mingw-w64-x86-64-posix and wine64" \
      >>"$results/suites"
    return 0
  fi
  suite windows ci-windows
}

cd "$top"
: >"$results/suites"
case ${1:-all} in
  all) linux; windows ;;
  linux) linux ;;
  windows) windows ;;
  asan) asan ;;
esac
python3 "$top/scripts/test_summary.py" "$results"
