#!/bin/sh
# Builds clip-transfer and runs every test: unit tests, end-to-end runs in
# fresh folders, runs on a real card file system image (skipped where it
# can't be mounted), then the Windows build's tests under Wine (skipped
# where mingw-w64 or Wine is missing).
# Usage: test.sh [linux | windows | asan]
#   asan: a separate Linux build under ASan and UBSan
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)

suite() {  # suite PRESET: configure, build and test one preset
  cmake --preset "$1" -DCLIP_WERROR=ON >/dev/null
  cmake --build --preset "$1" --parallel
  ctest --preset "$1"
}

linux() { suite release; }
asan() { suite asan; }
windows() {
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
     ! { [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null; }; then
    echo "Windows tests skipped: install g++-mingw-w64-x86-64-posix and wine64"
    return 0
  fi
  suite windows
}

cd "$top"
case ${1:-all} in
  all) linux; windows ;;
  linux) linux ;;
  windows) windows ;;
  asan) asan ;;
  *) echo "usage: test.sh [linux | windows | asan]" >&2; exit 2 ;;
esac
