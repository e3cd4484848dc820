#!/bin/sh
# Builds clip-transfer and runs it on a freshly made sample card folder,
# showing the card's files before and after. Installs the packages it
# needs that are missing (scripts/packages.sh). Removes the sample card at
# the end unless --keep is given.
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

step() { printf '\n==> %s\n' "$*"; }
show() { (cd "$1" && find . -type f | sort | sed 's/^\.\//  /'); }

step "Checking the packages: $packages_build"
need_packages build

cd "$top"
step "Configuring build/release"
cmake --preset release -DBUILD_TESTING=OFF >/dev/null

step "Building"
cmake --build --preset release --parallel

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
