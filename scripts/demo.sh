#!/bin/sh
# Builds clip-transfer and runs it on a freshly made sample card folder,
# showing the card's root and its video folder before and after. One line
# a step: the build's own output is kept in build/release/build.log and
# shown only when it fails. Installs the packages it needs that are
# missing (scripts/packages.sh). Removes the sample card at the end unless
# --keep is given.
# Usage: demo.sh [--keep]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
case $# in
  0) keep= ;;
  1) [ "$1" = --keep ] || { echo "usage: demo.sh [--keep]" >&2; exit 2; }
     keep=1 ;;
  *) echo "usage: demo.sh [--keep]" >&2; exit 2 ;;
esac

step() { printf '==> %s\n' "$*"; }
# quietly LOG COMMAND...: runs COMMAND with its output into LOG; shows the
# end of LOG and fails when COMMAND does.
quietly() {
  log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "failed: $*; the whole output is in $log"
    exit 1
  fi
}
# files FOLDER: the files right in FOLDER, one a line, indented.
files() {
  found=$(find "$1" -mindepth 1 -maxdepth 1 -type f -printf '%f\n' | sort)
  if [ -n "$found" ]; then
    printf '%s\n' "$found" | sed 's/^/    /'
  else
    echo "    (none)"
  fi
}
show() {
  echo "  the card's root:"
  files "$1"
  echo "  the video folder MP_ROOT/100ANV01:"
  files "$1/MP_ROOT/100ANV01"
}

step "Checking the packages: $packages_build"
need_packages build

cd "$top"
mkdir -p build/release
step "Configuring and building build/release"
quietly build/release/configure.log \
  cmake --preset release -DBUILD_TESTING=OFF
quietly build/release/build.log cmake --build --preset release --parallel

step "Making a sample card"
card=$(mktemp -d "${TMPDIR:-/tmp}/sample-card.XXXXXX")
if [ -z "$keep" ]; then
  trap 'rm -rf "$card"' EXIT
  trap 'exit 130' INT TERM HUP
fi
"$top/scripts/sample-card.sh" "$card"
echo "Before:"
show "$card"

step "Running clip-transfer in the sample card (press Enter at the end)"
(cd "$card" && "$top/build/release/clip-transfer")
echo
echo
echo "After:"
show "$card"
echo
if [ -n "$keep" ]; then
  echo "The sample card is kept in $card"
else
  echo "Removed the sample card (scripts/demo.sh --keep keeps it)"
fi
