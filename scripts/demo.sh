#!/bin/sh
# Builds clip-transfer and runs it on a freshly made sample card folder.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset release >/dev/null
cmake --build --preset release --parallel >/dev/null
card=$(mktemp -d "${TMPDIR:-/tmp}/sample-card.XXXXXX")
"$top/scripts/sample-card.sh" "$card"
echo "Sample card: $card"
echo "Before:"; (cd "$card" && find . -type f | sort | sed 's/^/  /')
echo
(cd "$card" && "$top/build/release/clip-transfer")
echo
echo
echo "After:"; (cd "$card" && find . -type f | sort | sed 's/^/  /')
