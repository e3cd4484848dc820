#!/bin/sh
# Builds clip-transfer and runs every test: unit tests, end-to-end runs in
# fresh folders, and runs on a real card file system image (skipped where
# it can't be mounted).
# Usage: test.sh [--asan]   (--asan: a separate build under ASan and UBSan)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build options=
if [ "${1:-}" = --asan ]; then
  build=$top/build-asan options=-DCLIP_SANITIZE=ON
fi
cmake -S "$top" -B "$build" -DCLIP_WERROR=ON $options >/dev/null
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure
