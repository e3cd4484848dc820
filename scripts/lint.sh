#!/bin/sh
# Checks the formatting of every C++ source (clang-format), and runs
# clang-tidy and cppcheck on the tool and the stand-in interpreter. Any
# finding fails.
# Usage: lint.sh
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
need_packages build test lint
cd "$top"

sources=$(ls src/*/*.cpp src/*/*.h src/os/*/*.cpp tests/*.cpp tests/*.h \
  tests/fuzz/*.cpp)
clang-format --dry-run -Werror $sources
echo "clang-format: $(echo "$sources" | wc -l) files formatted"

cmake --preset release >/dev/null
# The code page 932 tables the sources include, made from their texts.
cmake --build build/release --target cp932_texts >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
posix=$(ls src/rules/*.cpp src/run/*.cpp src/stand_in/*.cpp src/os/posix/*.cpp)
clang-tidy -p build/release --quiet $posix >"$log" 2>&1 || {
  cat "$log"
  exit 1
}
# The Windows side, against mingw-w64's headers: its C library's, which
# clang finds for the target, and the C++ library's, which only its g++
# knows (its other folders hold g++'s own intrinsics, not clang's).
cxx_headers=$(x86_64-w64-mingw32-g++-posix -E -x c++ -v - </dev/null 2>&1 |
  sed -n '/search starts here:/,/End of search list/s|^ *\(/.*/c++.*\)|-isystem \1|p')
clang-tidy --quiet src/os/win32/*.cpp -- --target=x86_64-w64-mingw32 \
  -std=c++17 -Isrc/os -Isrc/rules $cxx_headers >"$log" 2>&1 || {
  cat "$log"
  exit 1
}
echo "clang-tidy: no findings"

cppcheck --enable=warning,style,performance,portability --std=c++17 \
  --error-exitcode=1 --inline-suppr --quiet \
  --suppress=missingIncludeSystem -I src/rules -I src/os -I src/run \
  -I src/stand_in -I build/release/texts src/
echo "cppcheck: no findings"
