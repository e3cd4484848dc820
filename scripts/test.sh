#!/bin/sh
# Builds clip-transfer and runs every test: unit tests, end-to-end runs in
# fresh folders, runs on a real card file system image (skipped where it
# can't be mounted), then the Windows build's tests under Wine. Installs
# the packages it needs that are missing (scripts/packages.sh). Ends with
# one summary: each suite passed, failed or skipped, with every skip's
# reason; fails when anything failed.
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

# suite NAME PRESET: configures, builds and tests one preset, and records
# how far it got in $results/suites and its tests in $results/NAME.xml.
suite() {
  echo
  echo "==> $1: configuring, building and testing build/$2"
  if ! cmake --preset "$2" -DBUILD_TESTING=ON >/dev/null; then
    echo "$1 failed configuration" >>"$results/suites"
  elif ! cmake --build --preset "$2" --parallel; then
    echo "$1 failed build" >>"$results/suites"
  elif ! ctest --preset "$2" --output-junit "$results/$1.xml" \
      --test-output-size-passed 1048576 --test-output-size-failed 1048576; then
    echo "$1 failed tests" >>"$results/suites"
  else
    echo "$1 ok" >>"$results/suites"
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
