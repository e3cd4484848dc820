#!/bin/sh
# Builds clip-transfer and runs every test: unit tests, end-to-end runs in
# fresh folders, runs on a real card file system image (skipped where it
# can't be mounted), then the Windows build's tests under Wine (skipped
# where mingw-w64 or Wine is missing).
# Usage: test.sh [linux | windows | asan]
#   asan: a separate Linux build under ASan and UBSan
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)

suite() {  # suite BUILD_DIR CMAKE_OPTIONS...
  build=$1
  shift
  cmake -S "$top" -B "$build" -DCLIP_WERROR=ON "$@" >/dev/null
  cmake --build "$build" --parallel
  ctest --test-dir "$build" --output-on-failure --parallel 4
}

linux() { suite "$top/build"; }
asan() { suite "$top/build-asan" -DCLIP_SANITIZE=ON; }
windows() {
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
     ! { [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null; }; then
    echo "Windows tests skipped: install g++-mingw-w64-x86-64-posix and wine64"
    return 0
  fi
  suite "$top/build-win" \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake"
}

case ${1:-all} in
  all) linux; windows ;;
  linux) linux ;;
  windows) windows ;;
  asan) asan ;;
  *) echo "usage: test.sh [linux | windows | asan]" >&2; exit 2 ;;
esac
